#!/usr/bin/env python3
"""A second launch of the real program hands over to the running instance and
ends with exit code 0; the running instance brings its main window to the
front, whether it was minimised, hidden to the tray, or both.

Launches share the single-instance guard when they share a session
(`Client` home: XDG_RUNTIME_DIR). The guard is the user's own: a launch by
another user cannot hand over (the running instance closes such a connection
unheard) and starts as the first instance of its own user. On the display
where the first instance already holds the global keys, that instance then
ends its start-up with exit code 101, as any second full instance there
would; the first instance is not touched by it.
"""

import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e.cases import ClientTestCase, main  # noqa: E402
from e2e.settings import PROGRAM, START_PAGE  # noqa: E402
from support.desktop import free_display  # noqa: E402
from support.wait import wait_for  # noqa: E402

PRODUCT_NAME = "Zelqa游戏盒子"
FRAME = struct.Struct("<II")  # data id, message length
HAND_OVER_DATA_ID = 0x606
SOCKET_NAME = "com.Zelqa.www-siw"
LOCK_NAME = "com.Zelqa.www-sim"
NOBODY = 65534
NOBODY_PRIV = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
# Sends one hand-over frame; prints "ack" or "closed".
RAW_SENDER = """
import socket, struct, sys
s = socket.socket(socket.AF_UNIX); s.settimeout(20); s.connect(sys.argv[1])
message = sys.argv[2].encode() + b"\\0"
try:
    s.sendall(struct.pack("<II", 0x606, len(message)) + message)
    print("ack" if s.recv(1) else "closed")
except (BrokenPipeError, ConnectionResetError):
    print("closed")
"""


class DisplayTrap:
    """A display that no X server serves: it counts who connects and closes
    each connection at once. A launch given it can show no window; one that
    hands over before it opens the display never connects."""

    def __init__(self):
        self.number = free_display()
        self.path = "/tmp/.X11-unix/X%d" % self.number
        self.sockets = []
        for address in ("\0" + self.path, self.path):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(address)
            s.listen(8)
            self.sockets.append(s)
        self.count = 0
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @property
    def display(self):
        return ":%d" % self.number

    def _serve(self):
        while not self.stopping:
            for s in select.select(self.sockets, [], [], 0.1)[0]:
                conn, _ = s.accept()
                conn.close()
                self.count += 1

    def connections(self):
        return self.count

    def close(self):
        self.stopping = True
        self.thread.join()
        for s in self.sockets:
            s.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


class SingleInstanceCase(ClientTestCase):

    def socket_path(self):
        return os.path.join(self.home, "run", SOCKET_NAME)

    def main_window_shown(self, window):
        """The main window mapped, not minimised, and the active window."""
        def check():
            state = self.desktop.state(window)
            return (self.desktop.is_viewable(window) and "HIDDEN" not in state
                    and self.desktop.active_window() == window)
        wait_for(check, 15, what="the main window %#x to be shown, restored and active" % window)

    def minimise(self, window):
        self.desktop.tool("xdotool", "windowminimize", str(window))
        wait_for(lambda: "HIDDEN" in self.desktop.state(window) and not self.desktop.is_viewable(window), 10,
                 what="the main window to be minimised")

    def hide_to_tray(self, client, window):
        """Closes the main window and answers the close dialog with its first
        button, "最小化到系统托盘" (the dialog's default: Return)."""
        self.desktop.tool("wmctrl", "-i", "-c", hex(window))
        # The dialog is the process's other top-level window, titled with the
        # product name (the main window's page has retitled it).
        dialog = wait_for(lambda: [w for w in client.windows(PRODUCT_NAME) if w != window], 15,
                          what="the close dialog")[0]
        self.desktop.key("Return", window=dialog)
        wait_for(lambda: not self.desktop.is_viewable(window) and window not in client.windows(), 10,
                 what="the main window to be hidden")
        wait_for(lambda: dialog not in client.windows(), 10, what="the close dialog to go")

    def second_launch(self, *args, env=None, name=None):
        """Starts the program again in the same session and waits for its end."""
        client = self.start_client([PROGRAM] + list(args), name=name, env=env)
        windows = []

        def ended():
            windows.extend(client.windows())
            return not client.running()
        wait_for(ended, 20, what="the second launch to end")
        return client, windows

    def assert_page_untouched(self, load):
        """The main page is still the one that loaded first: no navigation,
        no reload."""
        result = self.fixtures.run_js("return location.href;")
        self.assertEqual((result["ok"], result.get("value")), (True, load["href"]), result)
        self.assertEqual(self.fixtures.latest_load("main")["instance"], load["instance"])


class SecondLaunch(SingleInstanceCase):

    def test_hand_over_restores_a_minimised_main_window_and_ignores_arguments(self):
        client, window, load = self.start_main()
        self.minimise(window)

        # Handed over before the display is opened: the launch never connects
        # to one, so it cannot have shown a window of its own.
        trap = DisplayTrap()
        self.addCleanup(trap.close)
        second, _ = self.second_launch(env={"DISPLAY": trap.display}, name="second")
        self.assertEqual(second.proc.returncode, 0, second.errors())
        self.assertEqual(trap.connections(), 0, "the second launch connected to its display")
        self.assertEqual(second.errors(), "")
        self.main_window_shown(window)

        # Arguments change nothing: no window, no navigation, no browser.
        other = self.start_client(["xmessage", "-geometry", "300x100+50+50", "-title", "other", "elsewhere"],
                                  name="other")
        other_window = self.desktop.find_window(name="^other$")
        wait_for(lambda: self.desktop.active_window() == other_window, 10, what="another program to be active")
        third, seen = self.second_launch(START_PAGE + "?from=second", "https://example.invalid/|x", "--游戏",
                                         name="third")
        self.assertEqual(third.proc.returncode, 0, third.errors())
        self.assertEqual(seen, [], "the second launch showed a window")
        self.main_window_shown(window)
        self.assertEqual(client.windows(), [window])
        self.assertEqual(client.opened_urls(), [])
        self.assertTrue(client.running())
        self.assert_page_untouched(load)
        self.assertEqual([r for r in self.fixtures.requests() if "from=second" in (r["query"] or "")], [])

    def test_hand_over_shows_a_main_window_hidden_to_the_tray(self):
        client, window, load = self.start_main()
        self.hide_to_tray(client, window)
        second, _ = self.second_launch(name="second")
        self.assertEqual(second.proc.returncode, 0, second.errors())
        self.main_window_shown(window)

        # Minimised, then hidden to the tray: shown again and restored.
        self.minimise(window)
        self.hide_to_tray(client, window)
        third, _ = self.second_launch(name="third")
        self.assertEqual(third.proc.returncode, 0, third.errors())
        self.main_window_shown(window)
        self.assertEqual(client.windows(), [window])
        self.assert_page_untouched(load)


class Crashes(SingleInstanceCase):

    def test_after_sigkill_a_new_launch_starts_and_takes_hand_overs(self):
        killed, _, _ = self.start_main()
        killed.proc.send_signal(signal.SIGKILL)
        self.assertEqual(killed.wait_exit(), -signal.SIGKILL)
        self.assertTrue(os.path.exists(self.socket_path()), "the killed instance left its socket behind")

        self.since = self.fixtures.mark()
        client, window, load = self.start_main()
        self.minimise(window)
        second, _ = self.second_launch(name="after-restart")
        self.assertEqual(second.proc.returncode, 0, second.errors())
        self.main_window_shown(window)

    def test_bad_hand_over_messages_are_dropped(self):
        client, window, load = self.start_main()
        self.minimise(window)
        good = b"/|" + PROGRAM.encode() + b"\0"
        cases = [
            ("wrong data id", FRAME.pack(0x607, len(good)) + good),
            ("no final NUL", FRAME.pack(HAND_OVER_DATA_ID, len(good) - 1) + good[:-1]),
            ("not UTF-8", FRAME.pack(HAND_OVER_DATA_ID, 5) + b"/|\xc0\xaf\0"),
            ("oversized", FRAME.pack(HAND_OVER_DATA_ID, (1 << 20) + 1)),
        ]
        for what, data in cases:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(15)
                s.connect(self.socket_path())
                s.sendall(data)
                try:
                    answer = s.recv(1)
                except ConnectionResetError:
                    answer = b""
                self.assertEqual(answer, b"", "%s: acknowledged" % what)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:  # a sender that gives up half-way
            s.connect(self.socket_path())
            s.sendall(b"\x06\x06")
        # Connections that stay open and send nothing.
        for _ in range(40):
            idle = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(idle.close)
            idle.connect(self.socket_path())

        # None of them reached the main window; a real launch still does.
        self.assertIn("HIDDEN", self.desktop.state(window))
        second, _ = self.second_launch(name="second")
        self.assertEqual(second.proc.returncode, 0, second.errors())
        self.main_window_shown(window)
        self.assertTrue(client.running())
        self.assert_page_untouched(load)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
class AnotherUser(SingleInstanceCase):

    def nobody_home(self):
        home = tempfile.mkdtemp(prefix="zelqa-nobody-")
        self.addCleanup(shutil.rmtree, home, True)
        os.chown(home, NOBODY, NOBODY)
        return home

    def program_for_nobody(self):
        """A copy of the program that the user nobody can run wherever this
        build lives."""
        folder = tempfile.mkdtemp(prefix="zelqa-nobody-bin-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        return shutil.copy(PROGRAM, folder)

    def test_a_launch_by_another_user_does_not_reach_the_running_instance(self):
        client, window, load = self.start_main()
        self.minimise(window)
        # The other instance's start page is held back: the probe keeps
        # talking to this instance's page (the newest page of a channel wins).
        self.fixtures.hold("/pc.php", role="portal")
        self.addCleanup(self.fixtures.release, "/pc.php", "portal")

        # Pointed at this user's session folder, the other user's launch
        # cannot use it: it takes a folder of its own and starts as the first
        # instance of its user. On this display the running instance holds
        # the global keys, so that instance then fails its start-up (101), as
        # any second full instance on one display would.
        home = self.nobody_home()
        env = {"HOME": home, "XDG_CONFIG_HOME": home + "/config", "XDG_CACHE_HOME": home + "/cache",
               "XDG_DATA_HOME": home + "/data"}
        other = self.start_client(NOBODY_PRIV + [self.program_for_nobody(), START_PAGE + "?from=nobody"],
                                  name="nobody", env=env)
        self.assertEqual(other.wait_exit(40), 101, other.errors())
        self.assertIn("failed to register the global shortcuts", other.errors())
        # Its guard is in its own cache folder (its session folder is unusable to it).
        self.assertEqual(os.stat(os.path.join(home, "cache", "webshell-runtime", LOCK_NAME)).st_uid, NOBODY,
                         "the other user's guard took a lock of its own")

        # Even past the folder's permissions, the running instance closes the
        # other user's connection unheard.
        sender = subprocess.run(
            NOBODY_PRIV + ["--inh-caps=+dac_override", "--ambient-caps=+dac_override", "/usr/bin/python3", "-c",
                           RAW_SENDER, self.socket_path(), "/|" + PROGRAM + "|intruder"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        self.assertEqual(sender.stdout.decode().strip(), "closed")

        # The first instance is untouched: still minimised, its page as it was.
        self.assertIn("HIDDEN", self.desktop.state(window))
        self.assertNotEqual(self.desktop.active_window(), window)
        self.assertEqual(client.windows(), [window])
        self.assert_page_untouched(load)

        # The same message from this user is taken.
        sender = subprocess.run(["/usr/bin/python3", "-c", RAW_SENDER, self.socket_path(), "/|" + PROGRAM],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        self.assertEqual(sender.stdout.decode().strip(), "ack")
        self.main_window_shown(window)


if __name__ == "__main__":
    main()
