"""End-to-end test harness: the real program in a real window under Xvfb.

A scenario file tests/e2e/test_*.py is one ctest test. It subclasses
`ClientTestCase`, which gives every test class a desktop of its own (Xvfb with
openbox and a trayer tray host) and the fixture portal servers, and every test
method a screenshot of the whole screen when it ends, in
<build>/e2e-artifacts/<file>.<class>.<test>.png. Clients started with
`start_client` are stopped after the test.

Look at the program only from outside: window facts through xprop, xwininfo
and wmctrl, input through xdotool, pages through the probe of the fixture
pages (`Fixtures.run_js`). Wait for conditions with `wait_for`, never sleep.

The ctest command passes, in the environment:
  ZELQA_PROGRAM      the built program (empty while it is not built)
  ZELQA_BUILD_DIR    the build folder (artifacts, test keys)
  ZELQA_SOURCE_DIR   the source folder
  ZELQA_TEST_KEYS    the folder of the test certificate authority and server key
  ZELQA_PORTAL_HOST, ZELQA_MAKER_SITE_HOST, ZELQA_SIGN_IN_CALLBACK_HOST,
  ZELQA_RELEASE_HOST and ZELQA_H5_PORT
                     the settings compiled into the test build
"""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xtest  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZELQA_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BUILD_DIR = os.environ.get("ZELQA_BUILD_DIR") or os.path.join(SOURCE_DIR, "build", "test")
PROGRAM = os.environ.get("ZELQA_PROGRAM", "")
TEST_KEYS = os.environ.get("ZELQA_TEST_KEYS") or os.path.join(BUILD_DIR, "test-keys")
PORTAL_HOST = os.environ.get("ZELQA_PORTAL_HOST", "127.0.0.1:18443")
MAKER_SITE_HOST = os.environ.get("ZELQA_MAKER_SITE_HOST", "localhost:18444")
SIGN_IN_CALLBACK_HOST = os.environ.get("ZELQA_SIGN_IN_CALLBACK_HOST", "localhost")
H5_PORT = int(os.environ.get("ZELQA_H5_PORT", "18445"))
RELEASE_HOST = os.environ.get("ZELQA_RELEASE_HOST", "localhost:18446")
ARTIFACTS = os.path.join(BUILD_DIR, "e2e-artifacts")
PORTAL_SERVER = os.path.join(SOURCE_DIR, "tests", "fixtures", "portal_server.py")

PORTAL_ORIGIN = "https://" + PORTAL_HOST
MAKER_ORIGIN = "https://" + MAKER_SITE_HOST
H5_ORIGIN = "https://%s:%d" % (SIGN_IN_CALLBACK_HOST, H5_PORT)
START_PAGE = PORTAL_ORIGIN + "/pc.php"

SCREEN_WIDTH, SCREEN_HEIGHT = 1920, 1080


def _port_of(host):
    return int(host.rsplit(":", 1)[1])


FIXTURE_PORTS = {
    "portal": _port_of(PORTAL_HOST),
    "maker": _port_of(MAKER_SITE_HOST),
    "h5": H5_PORT,
    "release": _port_of(RELEASE_HOST),
}


# ---------------------------------------------------------------- waiting ----

class WaitTimeout(AssertionError):
    pass


def wait_for(condition, timeout=30.0, interval=0.05, what=None):
    """Calls `condition` until it gives a true value, and returns that value.

    Raises WaitTimeout (an AssertionError, so the test fails rather than
    errs) naming `what` and the last value seen."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = condition()
        if last:
            return last
        if time.monotonic() >= deadline:
            raise WaitTimeout("timed out after %.1f s waiting for %s (last: %r)"
                              % (timeout, what or getattr(condition, "__name__", "a condition"), last))
        time.sleep(interval)


# -------------------------------------------------------------- processes ----

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Every process the harness starts gets SIGTERM when the test process
    # ends, even when ctest kills it on a time-out.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _start(argv, env=None, stdout=None, stderr=None, new_session=False, pass_fds=()):
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                            preexec_fn=_die_with_parent, start_new_session=new_session,
                            pass_fds=pass_fds, close_fds=True)


def _stop(proc, sig=signal.SIGTERM, timeout=5.0, group=False):
    """Ends a process that the harness started (and its group when asked)."""
    if proc is None:
        return None
    if proc.poll() is None:
        try:
            if group:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            try:
                if group:
                    os.killpg(proc.pid, signal.SIGKILL)
                else:
                    proc.kill()
            except ProcessLookupError:
                pass
            proc.wait(timeout)
    elif group:
        # The leader has gone; children left in its group go too.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    return proc.returncode


def _run(argv, env, timeout=10.0, check=True):
    out = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    if check and out.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(argv), out.returncode,
                                                    out.stderr.decode("utf-8", "replace").strip()))
    return out.stdout.decode("utf-8", "replace")


def _artifact_path(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    return os.path.join(ARTIFACTS, name)


def free_display():
    """A free display number for a desktop of the tests."""
    return xtest.free_display(500, 1000)


# ---------------------------------------------------------------- desktop ----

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
    """Xvfb (1920 × 1080 × 24) with openbox and the trayer tray host."""

    def __init__(self, name="desktop"):
        self.name = name
        self.display = None
        self.procs = []
        self.log = None

    # ---- life ----
    def start(self, tray=True):
        self.log = open(_artifact_path(self.name + ".log"), "ab")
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
        return self

    def start_tray_host(self):
        """Starts the trayer tray host and waits for its window; returns its process."""
        proc = _start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                       "--height", "36", "--SetDockType", "true", "--SetPartialStrut", "true"],
                      env=self.env(), stdout=self.log, stderr=self.log)
        self.procs.append(proc)
        wait_for(lambda: self.search(classname="trayer", visible=False), 20, what="the trayer tray host")
        return proc

    def stop_tray_host(self, proc):
        """Ends a tray host that start_tray_host started."""
        _stop(proc)
        self.procs.remove(proc)

    def _start_xvfb(self, number):
        """Starts Xvfb on :number; the number once it is ready, None if it ended."""
        read_fd, write_fd = os.pipe()
        try:
            xvfb = _start(["Xvfb", ":%d" % number, "-displayfd", str(write_fd), "-screen", "0",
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
                    _stop(xvfb)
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
            raise RuntimeError("Xvfb %s ended with %s (see %s)" % (self.display, self.procs[0].returncode,
                                                                    self.log.name))
        return subprocess.run(["xprop", "-root", "-len", "0", "RESOURCE_MANAGER"], env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=10).returncode == 0

    def _start_window_manager(self):
        # On a busy machine openbox now and then fails to connect at its
        # start; it is started again rather than failing the whole class.
        for attempt in range(3):
            openbox = _start(["openbox", "--sm-disable"], env=self.env(), stdout=self.log, stderr=self.log)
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
            _stop(proc)
        self.procs = []
        if self.log:
            self.log.close()
            self.log = None

    def env(self, **extra):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display
        env.setdefault("LANG", "C.UTF-8")
        # No session bus unless one is given (SessionBus): without an address
        # GLib programs start a bus through the X display, which outlives us.
        env["DBUS_SESSION_BUS_ADDRESS"] = NO_SESSION_BUS
        env.update(extra)
        return env

    def tool(self, *argv, timeout=10.0, check=True):
        return _run(list(argv), self.env(LANG="C.UTF-8", LC_ALL="C.UTF-8"), timeout, check)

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
        """The client area on the screen: {x, y, width, height, viewable}."""
        out = self.tool("xwininfo", "-id", str(window), check=False)

        def field(label):
            m = re.search(label + r":\s+(-?\d+)", out)
            return int(m.group(1)) if m else None

        return {"x": field("Absolute upper-left X"), "y": field("Absolute upper-left Y"),
                "width": field("Width"), "height": field("Height"),
                "viewable": "IsViewable" in out}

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


# ---------------------------------------------------------- accessibility ----

A11Y_PROBE = os.path.join(HERE, "a11y_probe.py")
SYSTEM_PYTHON = "/usr/bin/python3"  # the one with the GObject bindings of AT-SPI


# An address where no bus listens: GLib then starts none of its own.
NO_SESSION_BUS = "unix:path=/nonexistent/zelqa-test-bus"


class SessionBus:
    """A D-Bus session bus of the test's own (dbus-daemon), stopped with it.

    Clients started on it with the accessibility bridge on show their native
    widgets (dialog texts, buttons, menu entries) to `accessible_windows`.
    Services it starts on demand (the accessibility bus) end with it."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.proc = None
        self.address = None

    def start(self):
        self.proc = _start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           env=self.desktop.env(), stdout=subprocess.PIPE, stderr=self.desktop.log)
        ready = select.select([self.proc.stdout], [], [], 20)[0]
        self.address = self.proc.stdout.readline().decode().strip() if ready else ""
        if not self.address:
            _stop(self.proc)
            raise RuntimeError("dbus-daemon did not report its address")
        return self

    def stop(self):
        if self.proc is not None:
            _stop(self.proc)
            self.proc.stdout.close()
            self.proc = None

    def client_env(self):
        """What a client needs in its environment to be seen through the bus."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "NO_AT_BRIDGE": "0"}

    def accessible_windows(self, pid):
        """The top-level windows of process `pid` as the accessibility tree
        shows them (see a11y_probe.py): [{role, name, showing, extents,
        items: [{role, name, showing, extents}]}]."""
        out = subprocess.run([SYSTEM_PYTHON, A11Y_PROBE, str(pid)],
                             env=self.desktop.env(DBUS_SESSION_BUS_ADDRESS=self.address),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if out.returncode != 0:
            raise RuntimeError("a11y_probe failed: " + out.stderr.decode("utf-8", "replace").strip()[-2000:])
        return json.loads(out.stdout.decode("utf-8") or "[]")


# --------------------------------------------------------------- fixtures ----

class Fixtures:
    """The fixture portal servers (tests/fixtures/portal_server.py)."""

    def __init__(self, extra_ports=None, time_limit=1800, name="fixtures", wait_ports=600):
        # A role given the port None is not served (a test serves it itself).
        ports = dict(FIXTURE_PORTS)
        ports.update(extra_ports or {})
        self.ports = {role: port for role, port in ports.items() if port is not None}
        self.time_limit = time_limit
        # The ports are compiled into the program: a parallel run elsewhere
        # on this machine (another work tree, the demo) is waited for.
        self.wait_ports = wait_ports
        self.name = name
        self.proc = None
        self.cache = []
        self.tls = ssl.create_default_context(cafile=os.path.join(TEST_KEYS, "ca.pem"))

    def start(self):
        if not os.path.isfile(os.path.join(TEST_KEYS, "server.pem")):
            raise RuntimeError("no test keys in %s (configure with -DZELQA_TEST_BUILD=ON)" % TEST_KEYS)
        argv = [sys.executable, PORTAL_SERVER, "--keys", TEST_KEYS, "--parent-pid", str(os.getpid()),
                "--time-limit", str(self.time_limit), "--wait-ports", str(self.wait_ports)]
        for role, port in self.ports.items():
            argv += ["--port", "%s=%d" % (role, port)]
        self.log = open(_artifact_path(self.name + ".log"), "ab")
        self.proc = _start(argv, stdout=subprocess.PIPE, stderr=self.log)
        ready = select.select([self.proc.stdout], [], [], self.wait_ports + 30)[0]
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("READY"):
            code = _stop(self.proc)
            raise RuntimeError("fixture servers did not start (exit %r; see %s)" % (code, self.log.name))
        return self

    def stop(self):
        _stop(self.proc)
        self.proc.stdout.close()
        self.proc = None
        self.log.close()

    # ---- addresses ----
    def origin(self, role):
        host = {"portal": "127.0.0.1", "h5": SIGN_IN_CALLBACK_HOST}.get(role, "localhost")
        return "https://%s:%d" % (host, self.ports[role])

    def url(self, role, path):
        return self.origin(role) + path

    # ---- control requests ----
    def request(self, method, path, body=None, timeout=40.0, role="portal"):
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request("https://127.0.0.1:%d%s" % (self.ports[role], path), data=data,
                                     method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout, context=self.tls) as resp:
                return resp.status, resp.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def get_json(self, path, timeout=40.0):
        status, raw = self.request("GET", path, timeout=timeout)
        return json.loads(raw.decode("utf-8")) if raw else None

    def fetch(self, url, timeout=30.0):
        """(status, body bytes) of any fixture URL, trusting the test CA."""
        try:
            with urllib.request.urlopen(url, timeout=timeout, context=self.tls) as resp:
                return resp.status, resp.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    # ---- reports ----
    def sync(self, wait=0.0):
        got = self.get_json("/__reports?since=%d&wait=%.2f" % (len(self.cache), wait), timeout=wait + 30)
        self.cache.extend(got["reports"])
        return got["reports"]

    def mark(self):
        """The position after every report so far; reports from here on are new."""
        self.sync()
        return len(self.cache)

    def reports(self, since=0, **match):
        self.sync()
        return [r for r in self.cache[since:] if _matches(r, match)]

    def wait_report(self, since=0, timeout=20.0, predicate=None, **match):
        """The first report from `since` on whose fields equal `match` (and
        that satisfies `predicate`)."""
        deadline = time.monotonic() + timeout
        checked = since
        while True:
            while checked < len(self.cache):
                r = self.cache[checked]
                checked += 1
                if _matches(r, match) and (predicate is None or predicate(r)):
                    return r
            left = deadline - time.monotonic()
            if left <= 0:
                raise WaitTimeout("no report %r%s within %.0f s; reports since %d: %s"
                                  % (match, " with predicate" if predicate else "", timeout, since,
                                     json.dumps(self.cache[since:], ensure_ascii=False)[-3000:]))
            self.sync(wait=min(left, 5.0))

    def wait_load(self, channel="main", since=0, href=None, timeout=30.0):
        """The load report of the next page of `channel` (at `href` when given;
        a trailing "*" matches any rest)."""
        def at(r):
            if href is None:
                return True
            return r["href"].startswith(href[:-1]) if href.endswith("*") else r["href"] == href
        return self.wait_report(since, timeout, predicate=at, kind="load", channel=channel)

    def latest_load(self, channel):
        self.sync()
        for r in reversed(self.cache):
            if r.get("kind") == "load" and r.get("channel") == channel:
                return r
        return None

    # ---- probe jobs ----
    def queue(self, js, channel="main", instance=None):
        status, raw = self.request("POST", "/__queue", {"channel": channel, "instance": instance, "js": js})
        return json.loads(raw)["id"]

    def run_js(self, js, channel="main", timeout=20.0, any_instance=False):
        """Runs `js` as the body of an async function in the page that loaded
        last in `channel`; its outcome: {"ok", "value"} or {"ok": False, "error"}."""
        instance = None
        if not any_instance:
            load = self.latest_load(channel)
            if load is None:
                load = self.wait_load(channel, timeout=timeout)
            instance = load["instance"]
        since = self.mark()
        job = self.queue(js, channel, instance)
        return self.wait_report(since, timeout, kind="result", id=job)

    def invoke(self, command, args=None, channel="main", timeout=20.0):
        """A page-to-native call through the page's API object."""
        call = "window.__WEBSHELL__.core.invoke(%s%s)" % (
            json.dumps(command, ensure_ascii=False),
            "" if args is None else ", " + json.dumps(args, ensure_ascii=False))
        return self.run_js("return await " + call + ";", channel, timeout)

    def navigate(self, url, channel="main", timeout=30.0):
        """Sends the page of `channel` to `url` and returns the new page's load report."""
        since = self.mark()
        result = self.run_js("setTimeout(() => { location.href = %s; }, 0); return true;"
                             % json.dumps(url), channel, timeout)
        if not result["ok"]:
            raise AssertionError("navigation failed: %r" % result)
        return self.wait_load(channel, since, href=url, timeout=timeout)

    # ---- requests, holds, routes ----
    def counts(self):
        return self.get_json("/__counts")

    def load_count(self, role, path):
        return self.counts().get(role, {}).get(path, 0)

    def requests(self, since=0):
        return self.get_json("/__requests?since=%d" % since)

    def hold(self, path, role=None):
        self.request("POST", "/__hold", {"path": path, "role": role})

    def release(self, path, role=None):
        self.request("POST", "/__release", {"path": path, "role": role})

    def route(self, path, body="", role=None, status=200, content_type="text/html; charset=utf-8",
              headers=None, body_bytes=None):
        spec = {"path": path, "role": role, "status": status, "content_type": content_type,
                "headers": headers or {}}
        if body_bytes is not None:
            import base64
            spec["body_b64"] = base64.b64encode(body_bytes).decode()
        else:
            spec["body"] = body
        self.request("POST", "/__route", spec)


def _matches(report, match):
    return all(report.get(k) == v for k, v in match.items())


# ----------------------------------------------------------------- client ----

_FAKE_XDG_OPEN = """#!%(python)s
# Stands in for the desktop's URL opener: records each call, opens nothing.
import json, sys
with open(%(log)r, "a", encoding="utf-8") as f:
    f.write(json.dumps(sys.argv[1:], ensure_ascii=False) + "\\n")
"""


class Client:
    """The program (or a stand-in) started on a desktop, with a fake
    `xdg-open` first in PATH and HOME, XDG folders and XDG_RUNTIME_DIR in
    `home` (a folder of its own when not given). Clients given the same home
    are launches of one user's session: the single-instance guard of the
    second sees the first."""

    def __init__(self, desktop, argv=None, name="client", display=True, env=None, home=None):
        self.desktop = desktop
        self.argv = list(argv) if argv else [PROGRAM]
        self.name = name
        self.display = display
        self.extra_env = env or {}
        self.proc = None
        self.owns_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="zelqa-e2e-")
        self.bin = os.path.join(self.home, "bin")
        self.xdg_open_log = os.path.join(self.home, "xdg-open.log")
        self.stdout_path = _artifact_path(name + ".stdout.txt")
        self.stderr_path = _artifact_path(name + ".stderr.txt")

    def environment(self):
        env = self.desktop.env() if self.display else dict(os.environ)
        if not self.display:
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update({
            "PATH": self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_RUNTIME_DIR": runtime,
            "NO_AT_BRIDGE": "1",
            # Under Xvfb, WebKitGTK's compositing mode leaves the page out of
            # screenshots (the window shows blank); without it pages paint
            # normally and the web process needs less memory.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        # No session bus unless the test gives one (SessionBus): without an
        # address GLib starts a bus through the X display, and that bus and
        # the accessibility bus it starts would outlive the test.
        env["DBUS_SESSION_BUS_ADDRESS"] = NO_SESSION_BUS
        env.update(self.extra_env)
        return env

    def start(self):
        os.makedirs(self.bin, exist_ok=True)
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(_FAKE_XDG_OPEN % {"python": sys.executable, "log": self.xdg_open_log})
        os.chmod(opener, 0o755)
        self.stdout = open(self.stdout_path, "wb")
        self.stderr = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        # A session (and so a process group) of its own: stop() ends the
        # program and the web processes it started, nothing else.
        self.proc = _start(self.argv, env=self.environment(), stdout=self.stdout, stderr=self.stderr,
                           new_session=True)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout=20.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout("%s did not end within %.0f s" % (self.name, timeout)) from None

    def signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self):
        """Ends the program and everything in its process group."""
        if self.proc is not None:
            _stop(self.proc, signal.SIGTERM, group=True)
        for f in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
            if f:
                f.close()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def output(self):
        self.stdout.flush()
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def errors(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def opened_urls(self):
        """The argument lists of every `xdg-open` call so far."""
        if not os.path.exists(self.xdg_open_log):
            return []
        with open(self.xdg_open_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def windows(self, name=None):
        """The ids of this process's windows that the window manager lists
        (shown or minimised; not hidden ones, not the tray icon), whose title
        matches the regular expression `name` when given."""
        return [row["id"] for row in self.desktop.wmctrl_list()
                if row["pid"] == self.pid and (name is None or re.search(name, row["title"]))]

    def window(self, name=None, timeout=30.0):
        """The first of `windows(name)`, waiting up to `timeout` seconds."""
        return wait_for(lambda: self.windows(name), timeout, interval=0.1,
                        what="a window of %s%s" % (self.name, "" if name is None else " titled like %r" % name))[0]


# ------------------------------------------------------------ test cases ----

NOT_BUILT = ("the program `zelqa` is not built in this tree yet (it needs src/main.cpp and the GTK backend "
             "in platform/gtk, and ZELQA_WITH_GTK on)")


def program_built():
    return bool(PROGRAM) and os.access(PROGRAM, os.X_OK)


def in_source(relpath):
    return os.path.exists(os.path.join(SOURCE_DIR, relpath))


def requires_program(cls_or_fn):
    return unittest.skipUnless(program_built(), NOT_BUILT)(cls_or_fn)


def requires_feature(relpath, feature):
    """Skips until the named source file of a feature is in the tree."""
    return unittest.skipUnless(in_source(relpath), "%s is not in this tree yet (%s missing)" % (feature, relpath))


def _file_of(cls):
    module = cls.__module__
    if module == "__main__":
        module = os.path.splitext(os.path.basename(sys.modules["__main__"].__file__))[0]
    return module


class DesktopTestCase(unittest.TestCase):
    """A desktop and the fixture servers per test class; a screenshot per test."""

    tray = True
    extra_ports = None
    # The desktop each class runs on: a Desktop or a class like it.
    desktop_class = None
    # With accessibility, the class has a session bus of its own (`cls.bus`)
    # and its clients run with the accessibility bridge on.
    accessibility = False

    @classmethod
    def setUpClass(cls):
        prefix = "%s.%s" % (_file_of(cls), cls.__name__)
        cls.desktop = (cls.desktop_class or Desktop)(name=prefix + ".desktop")
        cls.bus = None
        try:
            cls.desktop.start(tray=cls.tray)
            if cls.accessibility:
                cls.bus = SessionBus(cls.desktop).start()
            cls.fixtures = Fixtures(cls.extra_ports, name=prefix + ".fixtures")
            cls.fixtures.start()
        except BaseException:
            if cls.bus:
                cls.bus.stop()
            cls.desktop.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.fixtures.stop()
        if cls.bus:
            cls.bus.stop()
        cls.desktop.stop()

    def setUp(self):
        self._clients = 0
        self.home = tempfile.mkdtemp(prefix="zelqa-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.since = self.fixtures.mark()

    def tearDown(self):
        try:
            self.desktop.screenshot(self.artifact(".png"))
        except Exception as e:  # a missing screenshot must not hide the test's own outcome
            sys.stderr.write("screenshot failed: %s\n" % e)

    def scenario(self):
        """<file>.<class>.<test>"""
        return "%s.%s.%s" % (_file_of(type(self)), type(self).__name__, self._testMethodName)

    def artifact(self, suffix):
        return _artifact_path(self.scenario() + suffix)

    def start_client(self, argv=None, name=None, display=True, env=None):
        """Starts the program (or `argv`) in the test's session (`self.home`);
        stopped when the test ends. Its output goes to
        <scenario>[.name].stdout.txt / .stderr.txt."""
        self._clients = getattr(self, "_clients", 0) + 1
        if not name and self._clients > 1:
            name = str(self._clients)
        label = self.scenario() + ("." + name if name else "")
        if self.bus:
            env = dict(self.bus.client_env(), **(env or {}))
        client = Client(self.desktop, argv, label, display, env, home=self.home)
        self.addCleanup(client.stop)
        return client.start()


class ClientTestCase(DesktopTestCase):
    """Scenarios of the real program."""

    @classmethod
    def setUpClass(cls):
        if not program_built():
            raise unittest.SkipTest(NOT_BUILT)
        super().setUpClass()

    def ensure_running(self, client):
        """Fails the test when the program has ended; skips it when the
        program ended at start-up because a platform piece that it needs
        answers "not supported on this platform" (not in this tree yet)."""
        if client.running():
            return True
        code = client.proc.returncode
        errors = client.errors().strip()
        if code == 101 and "not supported on this platform" in errors:
            self.skipTest("the program cannot start in this tree yet: " + errors.splitlines()[-1])
        self.fail("the program ended with exit code %s: %s" % (code, errors[-2000:] or "(no message)"))

    def wait_while_running(self, client, condition, timeout, what):
        """wait_for(condition), ending early when the program ends."""
        return wait_for(lambda: self.ensure_running(client) and condition(), timeout, interval=0.1, what=what)

    def tray_icon(self, client, timeout=15.0):
        """The client's icon in the tray host: a small window of the program
        that the window manager does not list."""
        def find():
            listed = set(client.windows())
            return [w for w in self.desktop.search(pid=client.pid)
                    if w not in listed and self.desktop.geometry(w)["width"] <= 64]
        return wait_for(find, timeout, what="the tray icon of %s" % client.name)[0]

    def tray_menus(self, client):
        """The client's shown pop-up menus."""
        return [w for w in self.desktop.search(pid=client.pid)
                if "POPUP_MENU" in self.desktop.xprop(w, "_NET_WM_WINDOW_TYPE")]

    def open_tray_menu(self, client):
        """Right-clicks the tray icon and waits for the menu; returns its window."""
        g = self.desktop.geometry(self.tray_icon(client))
        self.desktop.click(3, g["x"] + g["width"] // 2, g["y"] + g["height"] // 2)
        return wait_for(lambda: self.tray_menus(client), 10, what="the tray menu")[0]

    def start_main(self, timeout=40.0, argv=None):
        """Starts the program (with `argv` when given) and waits for its start
        page's load report. Returns (client, main window id, load report)."""
        client = self.start_client(argv)
        since = self.since

        def loaded():
            try:
                return self.fixtures.wait_load("main", since, href=START_PAGE, timeout=0.5)
            except WaitTimeout:
                return None
        load = self.wait_while_running(client, loaded, timeout, "the start page's load report from \"main\"")
        window = self.wait_while_running(client, lambda: client.windows(), timeout, "the main window")[0]
        return client, window, load


# ----------------------------------------------------------------- runner ----

SKIPPED_ALL = 77  # ctest's SKIP_RETURN_CODE for these tests


def main():
    """Runs the scenarios of the calling module; exit code 77 when every test
    was skipped (ctest shows the file as skipped), 1 on any failure."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    program = unittest.main(module="__main__", exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    # A class skipped in setUpClass counts one skip and runs nothing.
    if result.skipped and len(result.skipped) >= result.testsRun:
        sys.exit(SKIPPED_ALL)
    sys.exit(0)

