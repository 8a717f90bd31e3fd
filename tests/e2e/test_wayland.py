#!/usr/bin/env python3
"""The program in a Wayland session: a headless weston with XWayland, both
WAYLAND_DISPLAY and DISPLAY set, as in the default sessions of GNOME and KDE.
The program runs on X11 through XWayland; without any X display it ends with
one line that says what it needs.

Weston's own X window manager keeps no _NET_CLIENT_LIST and, with no seat on
the headless back end, no active window: windows are found by class and read
with xprop and xwininfo."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e.cases import ClientTestCase, main  # noqa: E402
from e2e.settings import artifact_path  # noqa: E402
from support.desktop import SCREEN_HEIGHT, SCREEN_WIDTH, Desktop  # noqa: E402
from support.processes import start_process  # noqa: E402
from support.wait import wait_for  # noqa: E402

XWAYLAND_LINE = "xserver listening on display :"


class WestonDesktop(Desktop):
    """weston --backend=headless-backend.so --xwayland, with a runtime folder
    of its own; `display` is its XWayland display, `wayland_display` the name
    of its Wayland socket in `runtime_dir`."""

    def start(self, tray=False):
        self.log = open(artifact_path(self.name + ".log"), "ab")
        self.runtime_dir = tempfile.mkdtemp(prefix="zelqa-wayland-")
        os.chmod(self.runtime_dir, 0o700)
        self.wayland_display = "zelqa-wayland-%d" % os.getpid()
        weston_log = artifact_path(self.name + ".weston.log")
        if os.path.exists(weston_log):
            os.remove(weston_log)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, LANG="C.UTF-8")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.procs.append(start_process(["weston", "--backend=headless-backend.so", "--xwayland", "--idle-time=0",
                                  "--socket=" + self.wayland_display, "--log=" + weston_log,
                                  "--width=%d" % SCREEN_WIDTH, "--height=%d" % SCREEN_HEIGHT],
                                 env=env, stdout=self.log, stderr=self.log))

        def xwayland_display():
            if self.procs[0].poll() is not None:
                raise RuntimeError("weston ended with %s (see %s)" % (self.procs[0].returncode, weston_log))
            if not os.path.exists(weston_log):
                return None
            with open(weston_log, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if XWAYLAND_LINE in line:
                        return line.split(XWAYLAND_LINE, 1)[1].split()[0]
            return None
        self.display = ":" + wait_for(xwayland_display, 30, interval=0.1, what="weston's XWayland display")
        # XWayland itself starts with the first X client.
        wait_for(self._server_answers, 60, interval=0.2, what="XWayland on %s to answer" % self.display)
        return self

    def stop(self):
        super().stop()
        shutil.rmtree(getattr(self, "runtime_dir", ""), ignore_errors=True)

    def session(self, **extra):
        """What a program started in this session has besides DISPLAY."""
        return dict({"WAYLAND_DISPLAY": self.wayland_display, "XDG_RUNTIME_DIR": self.runtime_dir}, **extra)

    def screenshot(self, path):
        # XWayland is rootless: its root window holds no picture. The
        # program's largest window stands in for the screen; without one
        # there is nothing to show.
        windows = sorted(self.search(classname="^zelqa$"), key=lambda w: -(self.geometry(w)["width"] or 0))
        if windows:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            self.tool("import", "-window", str(windows[0]), path, timeout=30)
        return path


class WaylandSession(ClientTestCase):
    desktop_class = WestonDesktop
    tray = False

    def main_window(self, client):
        def find():
            return [w for w in self.desktop.search(classname="^zelqa$")
                    if self.desktop.geometry(w)["width"] == 1250]
        return self.wait_while_running(client, find, 30, "the main window on XWayland")[0]

    def test_the_program_runs_on_xwayland_and_shows_main(self):
        since = self.since
        client = self.start_client(env=self.desktop.session())
        load = self.wait_start_page(client, since, 90)
        self.assertEqual((load["windowLabel"], load["webviewLabel"]), ("main", "main"))
        self.assertTrue(load["hasApi"] and load["hasInvoke"], load)

        window = self.main_window(client)
        g = self.desktop.geometry(window)
        self.assertTrue(g["viewable"], g)
        self.assertEqual((g["width"], g["height"]), (1250, 820))
        self.assertEqual(self.desktop.wm_class(window), ("zelqa", "Zelqa"))
        self.desktop.screenshot(self.artifact(".main.png"))

        # The global keys are grabbed on XWayland's root window. Keys pressed
        # through the X server (xdotool's XTEST) reach them; keys typed while
        # a Wayland-native program has the focus never reach XWayland at all.
        self.desktop.key("F11")
        wait_for(lambda: "FULLSCREEN" in self.desktop.state(window), 15, what="F11 to put main in full screen")
        self.desktop.key("Escape")
        wait_for(lambda: "FULLSCREEN" not in self.desktop.state(window), 15, what="Escape to end the full screen")
        self.assertTrue(client.running())

    def test_without_an_x_display_one_line_says_what_is_needed(self):
        # The Wayland session is there, but no X display: no DISPLAY at all.
        client = self.start_client(display=False, env=self.desktop.session())
        self.assertEqual(client.wait_exit(30), 101)
        lines = [line for line in client.errors().splitlines() if line.strip()]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("needs an X11 display or XWayland", lines[0])

        # A DISPLAY that names no server.
        client = self.start_client(display=False, env=self.desktop.session(DISPLAY=":999"), name="bad-display")
        self.assertEqual(client.wait_exit(30), 101)
        lines = [line for line in client.errors().splitlines() if line.strip()]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn('the X11 display ":999" cannot be opened', lines[0])


if __name__ == "__main__":
    main()
