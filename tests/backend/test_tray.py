#!/usr/bin/env python3
"""The Linux backend's tray icon through tray_probe under Xvfb: it docks in
the trayer tray host, reports clicks as press and release and the pointer
crossing it, shows its menu's entries in order (a check entry inverting its
mark), and docks in a tray host that starts after it and again after that
host restarts. Acted on with xdotool like a user, looked at with xwininfo,
xprop and screenshots."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from backend.cases import DesktopProbeTest, main  # noqa: E402
from backend.probes import LineProbe, probe_path  # noqa: E402
from support.wait import wait_for  # noqa: E402


class TrayProbeTest(DesktopProbeTest):
    def start_probe(self):
        """A tray_probe run, stopped after the test, once it built its icon."""
        probe = LineProbe([probe_path("tray_probe")], env=self.probe_env())
        self.addCleanup(probe.stop)
        _, line = probe.wait_line(lambda l: l.startswith("built ") or l.startswith("error"))
        self.assertTrue(line.startswith("built "), line)
        return probe, int(line.split()[1])

    def icon_windows(self):
        """The probe's shown windows: its icon and its open menu."""
        return self.desktop.search(classname="tray_probe")

    def centre(self, window):
        geometry = self.desktop.geometry(window)
        return geometry["x"] + geometry["width"] // 2, geometry["y"] + geometry["height"] // 2


class TrayTest(TrayProbeTest):
    MENU_IDS = ["official_website", "contact_us", "full_screen", "mute", "refresh", "help", "version", "quit"]
    tray = True

    def setUp(self):
        self.probe, self.window = self.start_probe()
        self.centre_of_icon = self.centre(self.window)

    def click(self, button):
        start = len(self.probe.snapshot())
        self.desktop.click(button, *self.centre_of_icon)
        return start

    def menu_windows(self):
        return [w for w in self.icon_windows() if w != self.window]

    def open_menu(self):
        start = self.click(3)
        self.probe.wait_exact("pointer Click Right Down", start)
        self.probe.wait_exact("pointer Click Right Up", start)
        wait_for(self.menu_windows, what="the tray menu")

    def test_icon_embeds_and_clicks_are_reported_as_press_and_release(self):
        # Embedded: the icon's window lives inside the tray host's window.
        tree = self.desktop.tool("xwininfo", "-children", "-id", str(self.window), check=False)
        parent_line = [l for l in tree.splitlines() if "Parent window id:" in l][0]
        self.assertNotIn("(the root window)", parent_line)
        self.assertEqual(self.desktop.xprop(self.window, "WM_CLASS"), 'WM_CLASS(STRING) = "tray_probe", "Tray_probe"')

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
        self.screenshot("tray-menu.png")
        self.desktop.key("Escape")
        wait_for(lambda: not self.menu_windows(), what="the menu to close")

        # Pointer crossing the icon.
        start = len(self.probe.snapshot())
        self.desktop.mousemove(5, 700)
        self.probe.wait_exact("pointer Leave Left Up", start)
        start = len(self.probe.snapshot())
        self.desktop.mousemove(*self.centre_of_icon)
        self.probe.wait_exact("pointer Enter Left Up", start)

    def test_menu_shows_the_entries_in_order_and_check_entry_inverts_its_mark(self):
        expected_marks = {"mute": ["1", "0"]}
        order = self.MENU_IDS + ["mute"]
        for position_id in order:
            position = self.MENU_IDS.index(position_id)
            self.open_menu()
            start = len(self.probe.snapshot())
            self.desktop.key(*(["Down"] * (position + 1)), "Return")
            _, line = self.probe.wait_line(lambda l: l.startswith("select "), start)
            mark = expected_marks[position_id].pop(0) if position_id in expected_marks else "-"
            self.assertEqual(line, "select %s checked=%s" % (position_id, mark))
            wait_for(lambda: not self.menu_windows(), what="the menu to close")
        selections = [l for l in self.probe.snapshot() if l.startswith("select ")]
        self.assertEqual(len(selections), len(order))


class LateTrayHostTest(TrayProbeTest):
    """A tray host that starts after the icon was built, and one that restarts."""

    def start_tray_host(self):
        host = self.desktop.start_tray_host()
        self.addCleanup(self.desktop.stop_tray_host, host)
        return host

    def docked_icon(self):
        """The probe's icon window once a tray host has taken it in."""
        def find():
            for window in self.icon_windows():
                tree = self.desktop.tool("xwininfo", "-children", "-id", str(window), check=False)
                if "Parent window id:" in tree and "(the root window)" not in tree.split("Parent window id:")[1]:
                    return window
            return None
        return wait_for(find, what="the icon to dock in the tray host")

    def left_click(self, probe, window):
        start = len(probe.snapshot())
        self.desktop.click(1, *self.centre(window))
        probe.wait_exact("pointer Click Left Up", start)

    def test_icon_built_without_a_host_docks_when_one_appears_and_after_it_restarts(self):
        # Built at once, with nothing to show it in.
        probe, _ = self.start_probe()
        self.assertEqual(self.icon_windows(), [])

        host = self.start_tray_host()
        first = self.docked_icon()
        self.screenshot("tray-late-host.png")
        self.left_click(probe, first)

        # The host goes away: the icon leaves the screen with it.
        self.desktop.stop_tray_host(host)
        wait_for(lambda: not self.icon_windows(), what="the icon to leave with its host")
        self.assertIsNone(probe.proc.poll())

        # A new host takes it in again.
        self.start_tray_host()
        again = self.docked_icon()
        self.left_click(probe, again)
        self.assertIsNone(probe.proc.poll())


if __name__ == "__main__":
    main()
