"""A desktop of the tests' own: Xvfb (1920 × 1080 × 24) with the openbox
window manager and, when asked, the trayer tray host; the programs under test
are looked at and driven from outside (xprop, xwininfo, wmctrl, xdotool,
XTEST) and the screen is photographed with ImageMagick's `import`."""

import ctypes
import ctypes.util
import os
import re
import select
import socket
import subprocess
import time

from support.processes import run_tool, start_process, stop_process
from support.wait import WaitTimeout, wait_for
from support.xlib import xlib

SCREEN_WIDTH, SCREEN_HEIGHT = 1920, 1080

# An address where no bus listens: GLib then starts none of its own.
NO_SESSION_BUS = "unix:path=/nonexistent/zelqa-test-bus"


def free_display(low=100, high=1000):
    """A display number in [low, high) that no X server holds, the search
    starting at a point that depends on the process id so that tests running
    side by side rarely meet. Xvfb's own choice (-displayfd alone) looks only
    at lock files, but a server whose lock file is out of sight (another /tmp)
    still holds the abstract socket, which X clients try first: they would
    reach that server instead of ours."""
    span = high - low
    for offset in range(span):
        number = low + (os.getpid() + offset) % span
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.bind("\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            continue
        finally:
            probe.close()
        return number
    raise RuntimeError("no free X display number")




class _Connection:
    """A connection to an X display for a few requests."""

    def __init__(self, display):
        self.x11 = xlib()
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open the display " + display)

    def __enter__(self):
        return self.dpy

    def __exit__(self, *exc):
        self.x11.XCloseDisplay(self.dpy)


def _unescape_xprop(text):
    """xprop prints strings with C-style escapes (octal bytes in some locales)."""
    raw = bytearray()
    i = 0
    data = text.encode("utf-8")
    while i < len(data):
        c = data[i]
        if c == 0x5C and i + 1 < len(data):  # backslash
            n = data[i + 1]
            if 0x30 <= n <= 0x37:
                j = i + 1
                while j < len(data) and j < i + 4 and 0x30 <= data[j] <= 0x37:
                    j += 1
                raw.append(int(data[i + 1:j], 8))
                i = j
                continue
            raw.append({0x6E: 0x0A, 0x74: 0x09}.get(n, n))
            i += 2
            continue
        raw.append(c)
        i += 1
    return raw.decode("utf-8", "replace")


class Desktop:
    """Xvfb (1920 × 1080 × 24) with openbox and, when asked, the trayer tray
    host. Its servers' output goes to <log_dir>/<name>.log."""

    def __init__(self, name, log_dir):
        self.name = name
        self.log_dir = log_dir
        self.display = None
        self.procs = []
        self.log = None

    # ---- life ----
    def start(self, tray=True):
        os.makedirs(self.log_dir, exist_ok=True)
        self.log = open(os.path.join(self.log_dir, self.name + ".log"), "ab")
        try:
            for attempt in range(3):
                # Another server may take the chosen number first: try another.
                number = self._start_xvfb(free_display())
                if number is not None:
                    break
            else:
                raise RuntimeError("Xvfb did not start (see %s)" % self.log.name)
            self.display = ":%d" % number
            wait_for(self._server_answers, 20, interval=0.1, what="the X server %s to answer" % self.display)
            self._start_window_manager()
            if tray:
                self.start_tray_host()
        except BaseException:
            self.stop()
            raise
        return self

    def start_tray_host(self):
        """Starts the trayer tray host and waits until it holds the system
        tray selection; returns its process."""
        proc = start_process(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                              "--height", "36", "--SetDockType", "true", "--SetPartialStrut", "true"],
                             env=self.env(), stdout=self.log, stderr=self.log)
        self.procs.append(proc)

        def running():
            if proc.poll() is not None:
                raise RuntimeError("trayer ended with %s (see %s)" % (proc.returncode, self.log.name))
            return self.tray_host_running()
        wait_for(running, 20, what="the trayer tray host")
        return proc

    def stop_tray_host(self, proc):
        """Ends a tray host that start_tray_host started (if it still runs)."""
        stop_process(proc)
        if proc in self.procs:
            self.procs.remove(proc)

    def tray_host_running(self):
        """Whether something holds the system tray selection of the screen."""
        with _Connection(self.display) as dpy:
            x11 = xlib()
            return x11.XGetSelectionOwner(dpy, x11.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0)) != 0

    def spawn(self, argv):
        """Starts another program on the desktop; it ends with the desktop."""
        proc = start_process(list(argv), env=self.env(), stdout=self.log, stderr=self.log)
        self.procs.append(proc)
        return proc

    def _start_xvfb(self, number):
        """Starts Xvfb on :number; the number once it is ready, None if it ended."""
        read_fd, write_fd = os.pipe()
        try:
            xvfb = start_process(["Xvfb", ":%d" % number, "-displayfd", str(write_fd), "-screen", "0",
                                  "%dx%dx24" % (SCREEN_WIDTH, SCREEN_HEIGHT), "-nolisten", "tcp"],
                                 stdout=self.log, stderr=self.log, pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        try:
            reported = b""
            deadline = time.monotonic() + 20
            while not reported.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                    stop_process(xvfb)
                    raise RuntimeError("Xvfb did not report its display (see %s)" % self.log.name)
                chunk = os.read(read_fd, 16)
                if not chunk:
                    xvfb.wait(10)
                    return None
                reported += chunk
        finally:
            os.close(read_fd)
        self.procs.append(xvfb)
        return int(reported.decode().strip())

    def _server_answers(self):
        if self.procs[0].poll() is not None:
            raise RuntimeError("the X server %s ended with %s (see %s)" % (self.display, self.procs[0].returncode,
                                                                          self.log.name))
        return subprocess.run(["xprop", "-root", "-len", "0", "RESOURCE_MANAGER"], env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=10).returncode == 0

    def _start_window_manager(self):
        # On a busy machine openbox now and then fails to connect at its
        # start; it is started again rather than failing the whole class.
        for attempt in range(3):
            openbox = start_process(["openbox", "--sm-disable"], env=self.env(), stdout=self.log,
                                    stderr=self.log)
            self.procs.append(openbox)

            def managed():
                if openbox.poll() is not None:
                    return "ended"
                return "window id" in self.xprop_root("_NET_SUPPORTING_WM_CHECK")
            if wait_for(managed, 30, interval=0.1, what="openbox to manage the screen") is True:
                return
            self.procs.remove(openbox)
            self._server_answers()
        raise RuntimeError("openbox did not start on %s (see %s)" % (self.display, self.log.name))

    def stop(self):
        for proc in reversed(self.procs):
            stop_process(proc)
        self.procs = []
        if self.log:
            self.log.close()
            self.log = None

    def env(self, **extra):
        """The environment of a program on this desktop, with `extra` on top."""
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display
        env.setdefault("LANG", "C.UTF-8")
        # No session bus unless one is given: without an address GLib
        # programs start a bus through the X display, which outlives us.
        env["DBUS_SESSION_BUS_ADDRESS"] = NO_SESSION_BUS
        env.update(extra)
        return env

    def tool(self, *argv, timeout=10.0, check=True):
        """Runs a tool on this desktop and returns its standard output."""
        return run_tool(list(argv), self.env(LANG="C.UTF-8", LC_ALL="C.UTF-8"), timeout, check)

    # ---- finding windows ----
    def search(self, name=None, cls=None, classname=None, pid=None, visible=True):
        """Window ids (ints) that match every given criterion right now: `name`
        (a regular expression searched in the title), `cls` and `classname`
        (regular expressions matched against WM_CLASS's class and instance),
        `pid` (_NET_WM_PID) and, with `visible`, mapped windows only."""
        # xdotool matches one pattern against the chosen fields, any of them;
        # it narrows by the most selective criterion, the rest is checked here.
        argv = ["xdotool", "search"]
        if visible:
            argv.append("--onlyvisible")
        if pid is not None:
            argv += ["--pid", str(pid)]
        elif cls is not None:
            argv += ["--class", cls]
        elif classname is not None:
            argv += ["--classname", classname]
        else:
            argv += ["--name", name or ""]
        out = self.tool(*argv, check=False)
        found = []
        for window in (int(line) for line in out.split() if line.strip().isdigit()):
            if name is not None and not re.search(name, self.title(window) or ""):
                continue
            if cls is not None or classname is not None:
                wm_class = self.wm_class(window) + ("", "")
                if cls is not None and not re.search(cls, wm_class[1]):
                    continue
                if classname is not None and not re.search(classname, wm_class[0]):
                    continue
            found.append(window)
        return found

    def find_window(self, name=None, cls=None, classname=None, pid=None, visible=True, timeout=15.0):
        """The first window that `search` finds, waiting up to `timeout` seconds."""
        return wait_for(lambda: self.search(name, cls, classname, pid, visible), timeout, interval=0.1,
                        what="a window with name=%r class=%r classname=%r pid=%r" % (name, cls, classname, pid))[0]

    # ---- window facts ----
    def xprop(self, window, prop):
        return self.tool("xprop", "-id", str(window), prop, check=False).strip()

    def xprop_root(self, prop):
        return self.tool("xprop", "-root", prop, check=False).strip()

    def _string_prop(self, window, prop):
        out = self.xprop(window, prop)
        m = re.match(r'^[^=]*=\s*"(.*)"\s*$', out, re.S)
        return _unescape_xprop(m.group(1)) if m else None

    def title(self, window):
        """_NET_WM_NAME (UTF-8), else WM_NAME."""
        value = self._string_prop(window, "_NET_WM_NAME")
        return value if value is not None else self._string_prop(window, "WM_NAME")

    def wait_title(self, window, expected, timeout=15.0):
        """Waits until the window's title is `expected`; fails naming the last title seen."""
        seen = []

        def check():
            seen.append(self.title(window))
            return seen[-1] == expected
        try:
            wait_for(check, timeout, interval=0.05)
        except WaitTimeout:
            raise WaitTimeout("window title still %r after %.0f s, expected %r"
                              % (seen[-1] if seen else None, timeout, expected)) from None

    def wm_class(self, window):
        out = self.xprop(window, "WM_CLASS")
        return tuple(_unescape_xprop(s) for s in re.findall(r'"((?:[^"\\]|\\.)*)"', out))

    def state(self, window):
        """The atoms of _NET_WM_STATE without their prefix: {"FULLSCREEN", ...}."""
        out = self.xprop(window, "_NET_WM_STATE")
        if "=" not in out:
            return set()
        atoms = [a.strip() for a in out.split("=", 1)[1].split(",") if a.strip()]
        return {a.replace("_NET_WM_STATE_", "") for a in atoms}

    def theme_variant(self, window):
        return self._string_prop(window, "_GTK_THEME_VARIANT")

    def active_window(self):
        m = re.search(r"window id # (0x[0-9a-fA-F]+)", self.xprop_root("_NET_ACTIVE_WINDOW"))
        return int(m.group(1), 16) if m else None

    def frame_extents(self, window):
        """(left, right, top, bottom) of the window manager's frame."""
        out = self.xprop(window, "_NET_FRAME_EXTENTS")
        nums = re.findall(r"\d+", out.split("=", 1)[1]) if "=" in out else []
        return tuple(int(n) for n in nums) if len(nums) == 4 else (0, 0, 0, 0)

    def geometry(self, window):
        """The client area on the screen: {x, y, width, height, viewable,
        map_state} (map_state as xwininfo names it: "IsViewable",
        "IsUnMapped" or "IsUnviewable")."""
        out = self.tool("xwininfo", "-id", str(window), check=False)

        def field(label):
            m = re.search(label + r":\s+(-?\d+)", out)
            return int(m.group(1)) if m else None

        state = re.search(r"Map State:\s+(\w+)", out)
        return {"x": field("Absolute upper-left X"), "y": field("Absolute upper-left Y"),
                "width": field("Width"), "height": field("Height"),
                "viewable": "IsViewable" in out, "map_state": state.group(1) if state else None}

    def outer_geometry(self, window):
        """The window with the window manager's frame."""
        g = self.geometry(window)
        left, right, top, bottom = self.frame_extents(window)
        return {"x": g["x"] - left, "y": g["y"] - top,
                "width": g["width"] + left + right, "height": g["height"] + top + bottom}

    def wmctrl_list(self):
        """wmctrl -l -G -p -x: [{id, desktop, pid, x, y, width, height, wm_class, title}]."""
        out = self.tool("wmctrl", "-l", "-G", "-p", "-x", check=False)
        rows = []
        for line in out.splitlines():
            parts = line.split(None, 9)
            if len(parts) < 9:
                continue
            rows.append({"id": int(parts[0], 16), "desktop": int(parts[1]), "pid": int(parts[2]),
                         "x": int(parts[3]), "y": int(parts[4]), "width": int(parts[5]),
                         "height": int(parts[6]), "wm_class": parts[7],
                         "title": parts[9] if len(parts) > 9 else ""})
        return rows

    def is_viewable(self, window):
        return self.geometry(window)["viewable"]

    # ---- input ----
    def key(self, *keys, window=None):
        """Presses keys as the keyboard does (XTEST), so they reach whoever
        holds the focus or a grab; with `window`, that window is activated
        first. (Events sent to a window id are marked synthetic, and GTK
        ignores them.)"""
        if window is not None:
            self.activate(window)
            wait_for(lambda: self.active_window() == window, 10, what="window %#x to be active" % window)
        self.tool("xdotool", "key", *keys)

    def press_keycode(self, keycode):
        """Presses and releases one key by its key code, as the keyboard does
        (XTEST): for keys that xdotool, which goes by key symbol, cannot choose."""
        xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        with _Connection(self.display) as dpy:
            xtst.XTestFakeKeyEvent(dpy, keycode, 1, 0)
            xtst.XTestFakeKeyEvent(dpy, keycode, 0, 0)
            xlib().XSync(dpy, 0)

    def type_text(self, text):
        self.tool("xdotool", "type", "--delay", "20", text)

    def mousemove(self, x, y):
        # --sync waits for the pointer to move: a move to where it already
        # is would wait for ever.
        if self.mouse_location() == (x, y):
            return
        self.tool("xdotool", "mousemove", "--sync", str(x), str(y))

    def click(self, button=1, x=None, y=None):
        if x is not None:
            self.mousemove(x, y)
        self.tool("xdotool", "click", str(button))

    def mouse_location(self):
        out = self.tool("xdotool", "getmouselocation", "--shell")
        vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(vals["X"]), int(vals["Y"])

    def wmctrl(self, window, *args):
        """wmctrl on one window, e.g. wmctrl(w, "-b", "add,fullscreen")."""
        self.tool("wmctrl", "-i", "-r", hex(window), *args)

    def activate(self, window):
        self.tool("wmctrl", "-i", "-a", hex(window))

    # ---- pictures ----
    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.tool("import", "-window", "root", path, timeout=30)
        return path

    def pixel(self, x, y):
        """(r, g, b) of one screen pixel."""
        out = self.tool("import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "txt:-", timeout=30)
        # "# ImageMagick pixel enumeration: 1,1,65535,srgb\n0,0: (65535,0,0) ..."
        header = re.search(r"enumeration:\s*\d+,\d+,(\d+),", out)
        m = re.search(r"0,0:\s*\(\s*([\d.]+),\s*([\d.]+),\s*([\d.]+)", out)
        if not header or not m:
            raise RuntimeError("could not read pixel: " + out)
        top = float(header.group(1))
        return tuple(int(round(float(v) * 255 / top)) for v in m.groups())
