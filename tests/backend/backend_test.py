#!/usr/bin/env python3
"""The Linux backend's tray icon, global keys and single-instance service,
driven from outside through small probe programs.

The tray and key tests run under a private Xvfb with openbox (and trayer for
the tray), started here and stopped at the end; they act with xdotool like a
user and look with xwininfo, xprop and screenshots. The single-instance tests
need no display.

    backend_test.py BIN_DIR OUT_DIR [unittest arguments]
"""
import fcntl
import json
import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xtest  # noqa: E402

BIN_DIR = ""
OUT_DIR = ""
TIMEOUT = 30.0  # an upper bound for conditions on a loaded machine, never a fixed sleep


def wait_until(condition, timeout=TIMEOUT, what="condition"):
    return xtest.wait_until(condition, timeout, what)


class Probe:
    """A probe process whose standard output is collected line by line."""

    def __init__(self, args, env=None, cwd=None, prefix=()):
        self.args = list(args)
        # Standard error (toolkit warnings and the like) goes to the test's log.
        self.proc = subprocess.Popen(list(prefix) + self.args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     env=env, cwd=cwd)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def wait_line(self, predicate, start=0, timeout=TIMEOUT):
        """The first line from index `start` on that satisfies `predicate`, with its index."""
        def found():
            for i, line in enumerate(self.snapshot()[start:], start):
                if predicate(line):
                    return (i, line)
            return None
        try:
            return wait_until(found, timeout, "a line from " + os.path.basename(self.args[0]))
        except AssertionError:
            raise AssertionError("no expected line; output so far: %r" % self.snapshot()) from None

    def wait_exact(self, text, start=0, timeout=TIMEOUT):
        return self.wait_line(lambda line: line == text, start, timeout)[0]

    def finish(self, timeout=TIMEOUT):
        code = self.proc.wait(timeout)
        self.reader.join(timeout)
        self.proc.stdout.close()
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(5)
        self.proc.stdout.close()


def probe_path(name):
    return os.path.join(BIN_DIR, name)


class XSession:
    """Xvfb with openbox and, when asked, trayer; stopped in reverse order."""

    def __init__(self, with_tray_host):
        self.procs = []
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", ":%d" % xtest.free_display(100, 400), "-displayfd", str(write_end),
                                 "-screen", "0", "1280x800x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.procs.append(xvfb)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    self.stop()
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        try:
            self._start_desktop(number.decode().strip(), with_tray_host)
        except BaseException:
            self.stop()
            raise

    def _start_desktop(self, number, with_tray_host):
        self.env = dict(os.environ, DISPLAY=":" + number)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env["GDK_BACKEND"] = "x11"
        self.env["NO_AT_BRIDGE"] = "1"  # no accessibility bus here
        # No session bus: without an address GLib would start one through the
        # X display, and it would outlive the test.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/zelqa-test-bus"
        self.spawn(["openbox", "--sm-disable"])
        wait_until(lambda: self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).find("window id") >= 0,
                   what="openbox")
        if with_tray_host:
            self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "36",
                        "--SetDockType", "true", "--SetPartialStrut", "true"])
            waiter = subprocess.run([probe_path("tray_probe"), "--wait-for-tray-host"], env=self.env,
                                    stdout=subprocess.PIPE, timeout=30)
            if waiter.returncode != 0:
                raise RuntimeError("trayer did not start")

    def spawn(self, args):
        proc = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def run(self, args, check=False):
        result = subprocess.run(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=check)
        return result.stdout.decode("utf-8", "replace")

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True)

    def visible_windows(self, class_name):
        out = self.run(["xdotool", "search", "--onlyvisible", "--classname", class_name])
        return [int(w) for w in out.split()]

    def screenshot(self, name):
        os.makedirs(OUT_DIR, exist_ok=True)
        path = os.path.join(OUT_DIR, name)
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)
        return path

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.procs = []


def window_geometry(session, window):
    values = {}
    for line in session.run(["xdotool", "getwindowgeometry", "--shell", str(window)]).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values


# ---------------------------------------------------------------------------
# Tray icon


class TrayTest(unittest.TestCase):
    MENU_IDS = ["official_website", "contact_us", "full_screen", "mute", "refresh", "help", "version", "quit"]

    @classmethod
    def setUpClass(cls):
        cls.x = XSession(with_tray_host=True)

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def setUp(self):
        self.probe = Probe([probe_path("tray_probe")], env=self.x.env)
        self.addCleanup(self.probe.stop)
        _, line = self.probe.wait_line(lambda l: l.startswith("built ") or l.startswith("error"))
        self.assertTrue(line.startswith("built "), line)
        self.window = int(line.split()[1])
        geometry = window_geometry(self.x, self.window)
        self.centre = (geometry["X"] + geometry["WIDTH"] // 2, geometry["Y"] + geometry["HEIGHT"] // 2)

    def click(self, button):
        start = len(self.probe.snapshot())
        self.x.xdotool("mousemove", *self.centre, "click", button)
        return start

    def menu_windows(self):
        return [w for w in self.x.visible_windows("tray_probe") if w != self.window]

    def open_menu(self):
        start = self.click(3)
        self.probe.wait_exact("pointer Click Right Down", start)
        self.probe.wait_exact("pointer Click Right Up", start)
        wait_until(self.menu_windows, what="the tray menu")

    def test_icon_embeds_and_clicks_are_reported_as_press_and_release(self):
        # Embedded: the icon's window lives inside the tray host's window.
        tree = self.x.run(["xwininfo", "-children", "-id", str(self.window)])
        parent_line = [l for l in tree.splitlines() if "Parent window id:" in l][0]
        self.assertNotIn("(the root window)", parent_line)
        self.assertEqual(self.x.run(["xprop", "-id", str(self.window), "WM_CLASS"]).strip(),
                         'WM_CLASS(STRING) = "tray_probe", "Tray_probe"')

        # A left click: press then release, and no menu.
        start = self.click(1)
        down = self.probe.wait_exact("pointer Click Left Down", start)
        up = self.probe.wait_exact("pointer Click Left Up", start)
        self.assertLess(down, up)
        self.assertEqual(self.menu_windows(), [])
        # Were a menu open now, it would hold the pointer and the icon would not
        # see the next press.
        start = self.click(2)
        self.probe.wait_exact("pointer Click Middle Down", start)
        self.probe.wait_exact("pointer Click Middle Up", start)
        self.assertEqual(self.menu_windows(), [])

        # A right click: press, release, then the menu.
        self.open_menu()
        self.x.screenshot("tray-menu.png")
        self.x.xdotool("key", "Escape")
        wait_until(lambda: not self.menu_windows(), what="the menu to close")

        # Pointer crossing the icon.
        start = len(self.probe.snapshot())
        self.x.xdotool("mousemove", 5, 700)
        self.probe.wait_exact("pointer Leave Left Up", start)
        start = len(self.probe.snapshot())
        self.x.xdotool("mousemove", *self.centre)
        self.probe.wait_exact("pointer Enter Left Up", start)

    def test_menu_shows_the_entries_in_order_and_check_entry_inverts_its_mark(self):
        expected_marks = {"mute": ["1", "0"]}
        order = self.MENU_IDS + ["mute"]
        for position_id in order:
            position = self.MENU_IDS.index(position_id)
            self.open_menu()
            start = len(self.probe.snapshot())
            self.x.xdotool("key", *(["Down"] * (position + 1)), "Return")
            _, line = self.probe.wait_line(lambda l: l.startswith("select "), start)
            mark = expected_marks[position_id].pop(0) if position_id in expected_marks else "-"
            self.assertEqual(line, "select %s checked=%s" % (position_id, mark))
            wait_until(lambda: not self.menu_windows(), what="the menu to close")
        selections = [l for l in self.probe.snapshot() if l.startswith("select ")]
        self.assertEqual(len(selections), len(order))


class LateTrayHostTest(unittest.TestCase):
    """A tray host that starts after the icon was built, and one that restarts."""

    @classmethod
    def setUpClass(cls):
        cls.x = XSession(with_tray_host=False)

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def start_tray_host(self):
        host = self.x.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                             "36", "--SetDockType", "true", "--SetPartialStrut", "true"])
        self.addCleanup(self.stop_tray_host, host)
        return host

    def stop_tray_host(self, host):
        if host.poll() is None:
            host.terminate()
            host.wait(10)

    def docked_icon(self):
        """The probe's icon window once a tray host has taken it in."""
        def find():
            for window in self.x.visible_windows("tray_probe"):
                tree = self.x.run(["xwininfo", "-children", "-id", str(window)])
                if "Parent window id:" in tree and "(the root window)" not in tree.split("Parent window id:")[1]:
                    return window
            return None
        return wait_until(find, what="the icon to dock in the tray host")

    def left_click(self, probe, window):
        geometry = window_geometry(self.x, window)
        start = len(probe.snapshot())
        self.x.xdotool("mousemove", geometry["X"] + geometry["WIDTH"] // 2, geometry["Y"] + geometry["HEIGHT"] // 2,
                       "click", 1)
        probe.wait_exact("pointer Click Left Up", start)

    def test_icon_built_without_a_host_docks_when_one_appears_and_after_it_restarts(self):
        # Built at once, with nothing to show it in.
        probe = Probe([probe_path("tray_probe")], env=self.x.env)
        self.addCleanup(probe.stop)
        _, line = probe.wait_line(lambda l: l.startswith("built ") or l.startswith("error"))
        self.assertTrue(line.startswith("built "), line)
        self.assertEqual(self.x.visible_windows("tray_probe"), [])

        host = self.start_tray_host()
        first = self.docked_icon()
        self.x.screenshot("tray-late-host.png")
        self.left_click(probe, first)

        # The host goes away: the icon leaves the screen with it.
        self.stop_tray_host(host)
        wait_until(lambda: not self.x.visible_windows("tray_probe"), what="the icon to leave with its host")
        self.assertIsNone(probe.proc.poll())

        # A new host takes it in again.
        self.start_tray_host()
        again = self.docked_icon()
        self.left_click(probe, again)
        self.assertIsNone(probe.proc.poll())


# ---------------------------------------------------------------------------
# Global keys


class GlobalKeysTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XSession(with_tray_host=False)
        try:
            # Another program's window with the keyboard focus.
            cls.x.spawn(["xmessage", "-name", "otherprog", "-geometry", "300x100+100+100", "another program"])
            window = wait_until(lambda: cls.x.visible_windows("otherprog"), what="the other window")[0]
            cls.x.xdotool("windowactivate", "--sync", window)
            cls.other_window = window
        except BaseException:
            cls.x.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def keys(self, *combos):
        probe = Probe([probe_path("keys_probe")] + list(combos), env=self.x.env)
        self.addCleanup(probe.stop)
        return probe

    def test_combinations_reach_the_handler_while_another_program_has_the_focus(self):
        probe = self.keys("F11", "Escape", "alt+Right")
        probe.wait_exact("registered")
        for key, combo_id in [("F11", 170), ("Escape", 114), ("alt+Right", 65617)]:
            start = len(probe.snapshot())
            self.x.xdotool("key", key)
            pressed = probe.wait_exact("Pressed %d" % combo_id, start)
            released = probe.wait_exact("Released %d" % combo_id, start)
            self.assertLess(pressed, released)
            self.assertEqual(int(self.x.run(["xdotool", "getactivewindow"])), self.other_window)

        # With Caps Lock and Num Lock on, the combinations still fire.
        self.x.xdotool("key", "Caps_Lock", "Num_Lock")
        self.addCleanup(self.x.xdotool, "key", "Caps_Lock", "Num_Lock")
        start = len(probe.snapshot())
        self.x.xdotool("key", "alt+Right")
        probe.wait_exact("Released 65617", start)

        # Held for a while (the server repeats the key): one press, one release.
        start = len(probe.snapshot())
        self.x.xdotool("keydown", "F11")
        probe.wait_exact("Pressed 170", start)
        time.sleep(1.0)  # longer than the auto-repeat delay: repeats would arrive now
        self.x.xdotool("keyup", "F11")
        probe.wait_exact("Released 170", start)
        self.assertEqual(probe.snapshot()[start:], ["Pressed 170", "Released 170"])

        # Keys that are not registered do not reach the handler.
        start = len(probe.snapshot())
        self.x.xdotool("key", "shift+F11", "alt+Left", "F10")
        self.x.xdotool("key", "Escape")
        probe.wait_exact("Released 114", start)
        self.assertEqual(probe.snapshot()[start:], ["Pressed 114", "Released 114"])

    def test_grabs_take_every_key_of_the_symbol_and_follow_the_keyboard_map(self):
        # Keycode 95 is F11 and 96 is F12 in this map; 97 is free.
        def xmodmap(*changes):
            self.x.run(["xmodmap"] + [arg for change in changes for arg in ("-e", change)], check=True)
        self.addCleanup(xmodmap, "keycode 95 = F11", "keycode 96 = F12", "keycode 97 =")
        xmodmap("keycode 97 = F11")

        def fires(keycode, expected=True):
            """Whether the key reaches the handler (pressed again until the
            grabs have followed a map change)."""
            def pressed():
                start = len(probe.snapshot())
                xtest.press_keycode(self.x.env["DISPLAY"], keycode)
                try:
                    probe.wait_exact("Released 170", start, timeout=0.5)
                    return True
                except AssertionError:
                    return False
            if expected:
                wait_until(pressed, what="key %d to reach the handler" % keycode)
            else:
                self.assertFalse(pressed(), "key %d reached the handler" % keycode)

        # Both keys of F11 are grabbed.
        probe = self.keys("F11")
        probe.wait_exact("registered")
        fires(95)
        fires(97)

        # F11 moves from key 95 to key 96: the grabs follow; key 95 (F12 now) is let go.
        xmodmap("keycode 95 = F12", "keycode 96 = F11")
        fires(96)
        fires(97)
        fires(95, expected=False)

    def test_registration_fails_whole_when_another_program_holds_a_combination(self):
        holder = self.keys("F11")
        holder.wait_exact("registered")

        # The failing program stays connected, so that what it grabbed before
        # the failure is not released by the X server on its exit.
        failing = self.keys("--stay", "Escape", "F11")
        failing.wait_exact("error: F11 is held by another program")

        # Escape, grabbed before F11 failed, was released again.
        escape = self.keys("Escape")
        escape.wait_exact("registered")
        self.assertIsNone(failing.proc.poll())

        unsupported = self.keys("99")
        self.assertEqual(unsupported.finish(), 3)
        self.assertEqual(unsupported.snapshot(), ["error: the key of key 99 is not supported"])

        # The holder still has its combination.
        start = len(holder.snapshot())
        self.x.xdotool("key", "F11")
        holder.wait_exact("Released 170", start)


# ---------------------------------------------------------------------------
# Single instance


SI_FRAME = struct.Struct("<II")
# Another local user: a user id of this run's own (no account is needed), so
# that nothing it makes meets what a parallel run makes.
OTHER_UID = 100000 + os.getpid() % 100000
AS_OTHER = ["setpriv", "--reuid=%d" % OTHER_UID, "--regid=%d" % OTHER_UID, "--clear-groups"]
NEEDS_ROOT = unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")


def recv_or_reset(sock):
    """One byte, or b"" when the peer closed (a reset counts as closed)."""
    try:
        return sock.recv(1)
    except ConnectionResetError:
        return b""


class SingleInstanceTest(unittest.TestCase):
    def setUp(self):
        self.runtime_dir = tempfile.mkdtemp(prefix="si-test-")
        os.chmod(self.runtime_dir, 0o700)
        self.addCleanup(shutil.rmtree, self.runtime_dir, True)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir)
        self.identifier = "com.Zelqa.test%d" % os.getpid()
        self.socket_path = os.path.join(self.runtime_dir, self.identifier + "-siw")

    def launch(self, *args, slow_ms=0, cwd=None, env=None, prefix=()):
        argv = [probe_path("si_probe"), self.identifier]
        if slow_ms:
            argv += ["--slow", str(slow_ms)]
        probe = Probe(argv + list(args), env=env or self.env, cwd=cwd, prefix=prefix)
        self.addCleanup(probe.stop)
        return probe

    def first(self, **kwargs):
        probe = self.launch(**kwargs)
        probe.wait_exact("first")
        return probe

    def hand_overs(self, probe):
        return [json.loads(l) for l in probe.snapshot() if l.startswith("{")]

    def test_second_launch_hands_over_after_the_callback_and_exits_zero(self):
        first = self.first(slow_ms=300)
        workdir = tempfile.mkdtemp(prefix="工作-", dir=self.runtime_dir)

        started = time.monotonic()
        second = self.launch("a|b", "游戏", cwd=workdir)
        self.assertEqual(second.finish(), 0)
        elapsed = time.monotonic() - started
        self.assertEqual(second.snapshot(), ["cleanup"])
        self.assertGreaterEqual(elapsed, 0.3, "the second launch ended before the callback returned")
        first.wait_line(lambda l: l.startswith("{"))
        # An argument holding "|" arrives cut in two, as the message form has it.
        self.assertEqual(self.hand_overs(first),
                         [{"args": [probe_path("si_probe"), self.identifier, "a", "b", "游戏"], "cwd": workdir}])

        # A working directory that no longer exists is handed over empty.
        gone = tempfile.mkdtemp(dir=self.runtime_dir)
        third = self.launch(cwd=gone, prefix=["sh", "-c", 'rmdir "$PWD" && exec "$@"', "sh"])
        self.assertEqual(third.finish(), 0)
        wait_until(lambda: len(self.hand_overs(first)) == 2, what="the second hand-over")
        self.assertEqual(self.hand_overs(first)[1], {"args": [probe_path("si_probe"), self.identifier], "cwd": ""})

    def test_stale_lock_and_socket_of_a_killed_instance_do_not_block(self):
        killed = self.first()
        killed.proc.send_signal(signal.SIGKILL)
        killed.proc.wait()
        self.assertTrue(os.path.exists(self.socket_path))

        first = self.first()
        second = self.launch("x")
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        self.assertEqual(self.hand_overs(first)[0]["args"][-1], "x")

    def test_lock_held_while_nothing_listens_runs_as_ordinary_instance(self):
        with open(os.path.join(self.runtime_dir, self.identifier + "-sim"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            ordinary = self.launch()
            ordinary.wait_exact("ordinary")
            self.assertIsNone(ordinary.proc.poll())
            self.assertFalse(os.path.exists(self.socket_path))

    def connect(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(TIMEOUT)
        sock.connect(self.socket_path)
        return sock

    def assert_dropped(self, payload, data_id=0x606, announced=None):
        with self.connect() as sock:
            length = len(payload) if announced is None else announced
            sock.sendall(SI_FRAME.pack(data_id, length) + payload)
            self.assertEqual(recv_or_reset(sock), b"", "the running instance acknowledged a bad message")

    def test_bad_messages_are_dropped_without_disturbing_the_running_instance(self):
        first = self.first()
        good = "/w|prog|arg".encode() + b"\0"
        slow = self.connect()  # a sender that stops half-way
        slow.sendall(SI_FRAME.pack(0x606, len(good)) + good[:5])
        self.addCleanup(slow.close)

        self.assert_dropped(good, data_id=0x607)
        self.assert_dropped(good[:-1])                                   # missing NUL
        self.assert_dropped(b"/w|\xc0\xaf\0")                             # not UTF-8
        self.assert_dropped(b"", announced=(1 << 20) + 1)                 # oversized
        with self.connect() as sock:                                      # closed half-way
            sock.sendall(b"\x06\x06")

        second = self.launch("still-works")
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        self.assertEqual([h["args"][-1] for h in self.hand_overs(first)], ["still-works"])

        # The stalled sender is dropped after its time-out.
        slow.settimeout(TIMEOUT)
        self.assertEqual(recv_or_reset(slow), b"")
        self.assertIsNone(first.proc.poll())
        self.assertEqual(len(self.hand_overs(first)), 1)

    def test_idle_connections_do_not_keep_a_launch_out(self):
        first = self.first()
        # A process of the same user that connects again and again and never
        # sends anything.
        for _ in range(100):
            idle = self.connect()
            self.addCleanup(idle.close)
        second = self.launch("through")
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        self.assertEqual([h["args"][-1] for h in self.hand_overs(first)], ["through"])

    def test_a_launch_stops_waiting_for_an_instance_that_does_not_answer(self):
        # An instance whose loop is stuck: it holds the lock and its socket
        # takes connections, but nothing reads them.
        lock = open(os.path.join(self.runtime_dir, self.identifier + "-sim"), "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        stuck = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(stuck.close)
        stuck.bind(self.socket_path)
        stuck.listen(8)

        late = self.launch("--answer-timeout", "1500")
        self.assertEqual(late.finish(), 101)
        self.assertEqual(late.snapshot(), ["error: the running instance did not answer the hand-over within 1500 ms"])
        # It had sent its hand-over.
        conn, _ = stuck.accept()
        with conn:
            conn.settimeout(TIMEOUT)
            data_id, length = SI_FRAME.unpack(conn.recv(SI_FRAME.size, socket.MSG_WAITALL))
            self.assertEqual(data_id, 0x606)

    def test_an_instance_that_ends_before_answering_leaves_its_place_to_the_launch(self):
        dying = self.launch("--die-on-hand-over")
        dying.wait_exact("first")
        late = self.launch("late")
        late.wait_exact("first")
        self.assertEqual(dying.finish(), 3)
        self.assertIsNone(late.proc.poll())

        # The launch that took the place takes the next hand-over.
        third = self.launch("third")
        self.assertEqual(third.finish(), 0)
        late.wait_line(lambda l: l.startswith("{"))
        self.assertEqual([h["args"][-1] for h in self.hand_overs(late)], ["third"])

    def test_arguments_too_long_for_the_message_are_cut(self):
        first = self.first()
        # 1.2 MB of arguments, over the message's 1 MiB.
        long_args = ["%d" % i + "x" * 120000 for i in range(10)]
        second = self.launch(*long_args, cwd=self.runtime_dir)
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        [handed] = self.hand_overs(first)
        args = handed["args"]
        self.assertEqual(args[:2], [probe_path("si_probe"), self.identifier])
        kept = len(args) - 2
        self.assertEqual(args[2:-1], long_args[:kept - 1], "whole arguments before the cut")
        self.assertTrue(long_args[kept - 1].startswith(args[-1]) and len(args[-1]) < len(long_args[kept - 1]),
                        "the argument at the limit is shortened")
        # Working directory, "|" and argument each, then the final NUL: the limit.
        self.assertEqual(len(self.runtime_dir) + sum(1 + len(a) for a in args) + 1, 1 << 20)

    def probe_for_other_user(self):
        """A copy of the probe that another user can run wherever this build
        lives."""
        folder = tempfile.mkdtemp(prefix="si-other-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, "si_probe")
        shutil.copy(probe_path("si_probe"), copy)
        return copy

    def other_user_home(self):
        home = tempfile.mkdtemp(prefix="si-other-home-")
        self.addCleanup(shutil.rmtree, home, True)
        os.chown(home, OTHER_UID, OTHER_UID)
        return home

    def as_other_user(self, *args, env):
        probe = Probe(AS_OTHER + [self.probe_for_other_user(), self.identifier] + list(args), env=env, cwd="/")
        self.addCleanup(probe.stop)
        return probe

    def env_without_runtime_dir(self, home):
        env = dict(self.env, HOME=home)
        env.pop("XDG_RUNTIME_DIR")
        env.pop("XDG_CACHE_HOME", None)
        return env

    @NEEDS_ROOT
    def test_another_user_cannot_hand_over(self):
        first = self.first()

        # A launch by another user does not reach this user's instance, even
        # when pointed at its folder: it refuses the folder and runs on its own.
        other = self.as_other_user("from-other", env=dict(self.env, HOME=self.other_user_home()))
        other.wait_exact("first")
        self.assertEqual(self.hand_overs(first), [])

        # Even with the right to pass every file permission, the connection of
        # another user is closed unheard.
        message = "/|prog|intruder".encode() + b"\0"
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        sender = subprocess.run(
            AS_OTHER + ["--inh-caps=+dac_override", "--ambient-caps=+dac_override", python, "-c",
                        "import socket,struct,sys\n"
                        "s=socket.socket(socket.AF_UNIX); s.settimeout(10); s.connect(sys.argv[1])\n"
                        "try:\n"
                        "  s.sendall(struct.pack('<II',0x606,len(sys.argv[2])+1)+sys.argv[2].encode()+b'\\0')\n"
                        "  print('ack' if s.recv(1) else 'closed')\n"
                        "except (BrokenPipeError, ConnectionResetError): print('closed')",
                        self.socket_path, message[:-1].decode()],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        self.assertEqual(sender.stdout.decode().strip(), "closed")
        second = self.launch("same-user")
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        self.assertEqual([h["args"][-1] for h in self.hand_overs(first)], ["same-user"])

    @NEEDS_ROOT
    def test_a_name_taken_first_in_a_shared_folder_does_not_stop_a_start(self):
        # Without a usable XDG_RUNTIME_DIR, a fixed name in /tmp would be
        # the obvious place; another user made it first.
        squatted = "/tmp/webshell-%d" % OTHER_UID
        shutil.rmtree(squatted, True)
        os.mkdir(squatted, 0o700)
        self.addCleanup(shutil.rmtree, squatted, True)

        home = self.other_user_home()
        env = self.env_without_runtime_dir(home)
        first = self.as_other_user(env=env)
        first.wait_exact("first")
        # The user's own folder, in its cache folder, closed to others.
        folder = os.path.join(home, ".cache", "webshell-runtime")
        st = os.lstat(folder)
        self.assertEqual((stat.S_ISDIR(st.st_mode), st.st_uid, st.st_mode & 0o777), (True, OTHER_UID, 0o700))
        self.assertEqual(os.stat(os.path.join(folder, self.identifier + "-sim")).st_uid, OTHER_UID)

        second = self.as_other_user("again", env=env)
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        self.assertEqual([h["args"][-1] for h in self.hand_overs(first)], ["again"])

    @NEEDS_ROOT
    def test_a_folder_that_is_not_the_users_own_is_refused(self):
        def link_to_own_folder(cache):
            target = os.path.join(cache, "elsewhere")
            os.mkdir(target, 0o700)
            os.chown(target, OTHER_UID, OTHER_UID)
            os.symlink(target, os.path.join(cache, "webshell-runtime"))
            os.lchown(os.path.join(cache, "webshell-runtime"), OTHER_UID, OTHER_UID)
            return os.path.join(cache, "webshell-runtime")

        def made_by_another_user(cache):
            os.mkdir(os.path.join(cache, "webshell-runtime"), 0o700)  # by root
            return os.path.join(cache, "webshell-runtime")

        def cache_open_to_others(cache):
            os.chmod(cache, 0o777)
            return cache

        for what, prepare in [("a link", link_to_own_folder), ("made by another user", made_by_another_user),
                              ("cache folder open to others", cache_open_to_others)]:
            with self.subTest(what):
                home = self.other_user_home()
                cache = os.path.join(home, ".cache")
                os.mkdir(cache, 0o700)
                os.chown(cache, OTHER_UID, OTHER_UID)
                refused = prepare(cache)
                probe = self.as_other_user(env=self.env_without_runtime_dir(home))
                self.assertEqual(probe.finish(), 101)
                self.assertEqual(probe.snapshot(),
                                 ["error: %s is not a folder of this user closed to others; refusing to use it"
                                  % refused])


def main():
    global BIN_DIR, OUT_DIR
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BIN_DIR, OUT_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
