#!/usr/bin/env python3
"""The desktop integration of the real program under Xvfb: the close
confirmation, the tray icon with its menu and actions, the page mute and the
global shortcuts; also a start without a tray host, a tray host that comes
later and restarts, the time that a key press or a click lends to the window
it brings forward, and a start while another program holds F11.

Everything is done as a user does it (xdotool moves the pointer and presses
keys through XTEST; close requests come from the window manager) and read
from outside (xprop, xwininfo, wmctrl, the fixture pages' probe and load
counters, the recording stand-in for the desktop's URL opener). The page
mute is read from the main window's _WEBSHELL_AUDIO_MUTED property, which
mirrors the web view's own mute state: a page cannot see that its audio is
muted (the media element and Web Audio carry on unchanged), and there is no
audio device to listen to."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e.cases import ClientTestCase, main  # noqa: E402
from e2e.settings import PORTAL_HOST, PORTAL_ORIGIN, START_PAGE  # noqa: E402
from support.wait import wait_for  # noqa: E402

PRODUCT_NAME = "Zelqa游戏盒子"
HELP_TITLE = "使用帮助"
MANIFEST_PATH = "/pc/zovevi/Zelqa/latest.json"
GRAB_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "grab_key.py")
WATCH_ACTIVATION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "watch_activation.py")

# Positions in the tray menu, top to bottom (keyboard: that many Down presses).
MENU = {"official_website": 1, "contact_us": 2, "full_screen": 3, "mute": 4, "refresh": 5, "help": 6,
        "version": 7, "quit": 8}


class DesktopCase(ClientTestCase):
    """Ways to find and work the program's windows, tray icon, menu and dialogs."""

    def start(self):
        self.client, self.main_window, _ = self.start_main()
        return self.client

    def open_child(self, name="kid"):
        """A child window of "main" opened by the main page's window.open."""
        since = self.fixtures.mark()
        result = self.fixtures.run_js('window.open(%r, %r); return true;'
                                      % (PORTAL_ORIGIN + "/probe?title=" + name, name))
        self.assertTrue(result["ok"], result)
        self.fixtures.wait_load(name, since)
        return self.client.window("^%s$" % name)

    def other_program(self):
        """Another program's window (xmessage), with the keyboard focus."""
        self.start_client(["xmessage", "-name", "otherprog", "-geometry", "300x80+40+900", "another program"],
                          name="xmessage")
        window = self.desktop.find_window(classname="^otherprog$")
        self.focus(window)
        return window

    def focus(self, window):
        self.desktop.activate(window)
        wait_for(lambda: self.desktop.active_window() == window, 10, what="window %#x to be active" % window)

    def wait_active(self, window, what):
        try:
            wait_for(lambda: self.desktop.active_window() == window, 10, what=what)
        except AssertionError:
            active = self.desktop.active_window()
            raise AssertionError("%s: the active window is %s (%r)" % (
                what, active and hex(active), active and self.desktop.title(active))) from None

    def wait_state(self, window, atom, present, what):
        wait_for(lambda: (atom in self.desktop.state(window)) == present, 10, what=what)

    def pointer_click(self, button, x, y):
        # A move to where the pointer already is would wait for ever for motion.
        if self.desktop.mouse_location() != (x, y):
            self.desktop.mousemove(x, y)
        self.desktop.click(button)

    # ---- the close confirmation ----
    def dialogs(self):
        """The program's message boxes that ask before closing: titled with the product name."""
        return self.client.windows("^%s$" % PRODUCT_NAME)

    def close_request(self, window):
        # What the window manager's close button does: _NET_CLOSE_WINDOW,
        # then WM_DELETE_WINDOW to the program.
        self.desktop.tool("wmctrl", "-i", "-c", hex(window))

    def wait_dialogs(self, count):
        return wait_for(lambda: (lambda found: found if len(found) == count else None)(self.dialogs()), 15,
                        what="%d close confirmation(s)" % count)

    def click_dialog_button(self, dialog, position):
        """Clicks the message box's first (0) or second (1) button with the
        pointer. The two buttons share the bottom row of the box, half each,
        in the order given."""
        self.focus(dialog)
        g = self.desktop.geometry(dialog)
        x = g["x"] + g["width"] * (1 + 2 * position) // 4
        self.pointer_click(1, x, g["y"] + g["height"] - 12)

    # ---- the tray ----
    def tray_icon(self):
        """The program's icon in the tray host: a small window of the program
        that the window manager does not list."""
        def find():
            listed = set(self.client.windows())
            return [w for w in self.desktop.search(classname="^zelqa$")
                    if w not in listed and self.desktop.geometry(w)["width"] <= 64]
        return wait_for(find, 15, what="the tray icon")[0]

    def click_tray(self, button):
        g = self.desktop.geometry(self.tray_icon())
        self.pointer_click(button, g["x"] + g["width"] // 2, g["y"] + g["height"] // 2)

    def menus(self):
        return [w for w in self.desktop.search(classname="^zelqa$")
                if "POPUP_MENU" in self.desktop.xprop(w, "_NET_WM_WINDOW_TYPE")]

    def open_menu(self):
        self.click_tray(3)
        return wait_for(self.menus, 10, what="the tray menu")[0]

    def choose(self, entry):
        """Opens the tray menu and chooses an entry with the keyboard."""
        self.open_menu()
        self.desktop.tool("xdotool", "key", *(["Down"] * MENU[entry]), "Return")
        wait_for(lambda: not self.menus(), 10, what="the tray menu to close")

    def muted(self, window):
        out = self.desktop.xprop(window, "_WEBSHELL_AUDIO_MUTED")
        return out.split("=", 1)[1].strip() if "=" in out else None


class CloseConfirmation(DesktopCase):

    def test_hide_to_tray_and_back_then_the_close_box_quits(self):
        client = self.start()
        main_window = self.main_window
        tray = self.tray_icon()

        # A child window closes at once, without asking.
        child = self.open_child("kid1")
        self.close_request(child)
        wait_for(lambda: not client.windows("^kid1$"), 10, what="the child window to close")
        self.assertEqual(self.dialogs(), [])
        child = self.open_child("kid2")

        # Two close requests on "main", two dialogs; "main" stays.
        self.close_request(main_window)
        first = self.wait_dialogs(1)[0]
        self.desktop.screenshot(self.artifact(".dialog.png"))
        self.close_request(main_window)
        second = [w for w in self.wait_dialogs(2) if w != first][0]
        self.assertTrue(self.desktop.is_viewable(main_window))

        # Escape never reaches a dialog: it is the client's global key, which
        # brings "main" to the focus.
        self.focus(first)
        self.desktop.key("Escape")
        self.wait_active(main_window, "Escape to focus the main window")
        self.assertEqual(sorted(self.dialogs()), sorted([first, second]))
        self.assertTrue(client.running())
        g = self.desktop.geometry(first)
        self.assertGreater(g["width"], g["height"], "a message box, its two buttons side by side")

        # "最小化到系统托盘" (the first button) hides every window of the
        # client, the child too; the program and its tray icon stay.
        self.click_dialog_button(first, 0)
        wait_for(lambda: not self.desktop.is_viewable(main_window) and not self.desktop.is_viewable(child),
                 10, what="every window to be hidden")
        self.assertTrue(client.running())
        self.assertTrue(self.desktop.is_viewable(tray))
        self.assertEqual(self.dialogs(), [second], "the other dialog waits for its own answer")
        self.desktop.screenshot(self.artifact(".hidden.png"))

        # A left click on the tray icon shows them again, "main" active; no menu.
        self.click_tray(1)
        wait_for(lambda: self.desktop.is_viewable(main_window) and self.desktop.is_viewable(child), 10,
                 what="the windows to be shown again")
        self.wait_active(main_window, "the main window to be active")
        self.assertEqual(self.menus(), [])

        # The second dialog closed with its close box counts as "关闭应用".
        self.close_request(second)
        self.assertEqual(client.wait_exit(20), 0)

    def test_quit_button_closes_the_child_windows_and_exits_0(self):
        client = self.start()
        self.open_child("kid")
        self.close_request(self.main_window)
        dialog = self.wait_dialogs(1)[0]
        self.assertEqual(self.desktop.title(dialog), PRODUCT_NAME)
        self.click_dialog_button(dialog, 1)
        self.assertEqual(client.wait_exit(20), 0)
        wait_for(lambda: not self.desktop.search(classname="^zelqa$"), 10,
                 what="no window of the program to be left")


class TrayMenu(DesktopCase):

    def test_menu_entries_and_their_actions(self):
        client = self.start()
        main_window = self.main_window
        child = self.open_child("kid")
        self.assertIsNone(self.muted(main_window), "nothing muted before the first choice")

        # A left click never opens the menu; it brings "main" back from the
        # minimised state, to the front, with the focus.
        self.desktop.tool("xdotool", "windowminimize", "--sync", str(main_window))
        self.wait_state(main_window, "HIDDEN", True, "the main window to be minimised")
        self.click_tray(1)
        self.wait_state(main_window, "HIDDEN", False, "the main window to be restored")
        self.wait_active(main_window, "the main window to be active")
        self.assertEqual(self.menus(), [])

        # A right click opens the menu: its eight labels in order (screenshot).
        menu = self.open_menu()
        g = self.desktop.geometry(menu)
        self.desktop.tool("import", "-window", "root", "-crop", "%dx%d+%d+%d" % (
            g["width"], g["height"], g["x"], g["y"]), self.artifact(".menu.png"))

        # "Morvex官网" and "客服中心": the portal's pages in the default browser.
        self.desktop.tool("xdotool", "key", *(["Down"] * MENU["official_website"]), "Return")
        wait_for(lambda: client.opened_urls(), 10, what="the URL opener to be called")
        wait_for(lambda: not self.menus(), 10, what="the tray menu to close")
        self.choose("contact_us")
        wait_for(lambda: len(client.opened_urls()) == 2, 10, what="the URL opener to be called again")
        self.assertEqual(client.opened_urls(), [["https://%s/" % PORTAL_HOST],
                                                ["https://%s/service/" % PORTAL_HOST]])

        # "刷新" reloads the main page, and only that one.
        loads = self.fixtures.load_count("portal", "/pc.php")
        since = self.fixtures.mark()
        self.choose("refresh")
        self.fixtures.wait_load("main", since, href=START_PAGE)
        self.assertEqual(self.fixtures.load_count("portal", "/pc.php"), loads + 1)
        self.assertEqual(self.fixtures.reports(since, kind="load", channel="kid"), [])

        # "静音模式" mutes the main page's audio, and unmutes it the next time;
        # the child window's page is not touched.
        self.choose("mute")
        wait_for(lambda: self.muted(main_window) == "1", 10, what="the main page to be muted")
        self.open_menu()
        self.desktop.screenshot(self.artifact(".menu-muted.png"))
        self.desktop.tool("xdotool", "key", *(["Down"] * MENU["mute"]), "Return")
        wait_for(lambda: self.muted(main_window) == "0", 10, what="the main page to be unmuted")
        self.assertIsNone(self.muted(child))

        # "使用帮助": the help text in a message box of its own title.
        self.choose("help")
        help_box = wait_for(lambda: client.windows("^%s$" % HELP_TITLE), 15, what="the help dialog")[0]
        self.desktop.screenshot(self.artifact(".help.png"))
        self.desktop.key("Return", window=help_box)
        wait_for(lambda: not client.windows("^%s$" % HELP_TITLE), 10, what="the help dialog to close")

        # "全屏模式" puts "main" into full screen.
        self.choose("full_screen")
        self.wait_state(main_window, "FULLSCREEN", True, "the main window in full screen")
        self.assertNotIn("FULLSCREEN", self.desktop.state(child))
        # The full-screen window covers the tray; Escape ends it.
        self.desktop.key("Escape")
        self.wait_state(main_window, "FULLSCREEN", False, "Escape to end the full screen")

        # "退出" ends the program with exit code 0, without asking.
        self.choose("quit")
        self.assertEqual(client.wait_exit(20), 0)


class GlobalShortcuts(DesktopCase):

    def test_keys_act_on_main_whichever_program_has_the_focus(self):
        self.start()
        main_window = self.main_window
        other = self.other_program()

        # F11 brings "main" to the focus and into full screen; again, out of it.
        self.desktop.key("F11")
        self.wait_state(main_window, "FULLSCREEN", True, "F11 to put the main window in full screen")
        self.wait_active(main_window, "the main window to take the focus")
        self.focus(other)
        self.desktop.key("F11")
        self.wait_state(main_window, "FULLSCREEN", False, "F11 to end the full screen")
        self.wait_active(main_window, "the main window to take the focus")

        # Escape leaves full screen, also from another program's focus.
        self.desktop.key("F11")
        self.wait_state(main_window, "FULLSCREEN", True, "F11 to put the main window in full screen")
        self.focus(other)
        self.desktop.key("Escape")
        self.wait_state(main_window, "FULLSCREEN", False, "Escape to end the full screen")
        self.wait_active(main_window, "the main window to take the focus")

        # Alt + right arrow: the main page goes back one entry; the focus stays.
        second = PORTAL_ORIGIN + "/probe?title=second"
        self.fixtures.navigate(second)
        self.focus(other)
        since = self.fixtures.mark()
        self.desktop.key("alt+Right")
        self.fixtures.wait_load("main", since, href=START_PAGE)
        self.assertEqual(self.desktop.active_window(), other)
        self.assertNotIn("FULLSCREEN", self.desktop.state(main_window))

    def test_another_program_holding_f11_ends_the_start_with_101(self):
        grabber = self.start_client([sys.executable, GRAB_KEY, "F11"], name="grabber")
        wait_for(lambda: grabber.output().strip() or not grabber.running(), 10, what="the grab of F11")
        self.assertEqual(grabber.output().strip(), "grabbed")
        client = self.start_client()
        self.assertEqual(client.wait_exit(60), 101)
        self.assertIn("F11 is held by another program", client.errors())


class NoTrayHost(DesktopCase):
    tray = False

    def test_the_client_starts_without_a_tray_icon(self):
        client = self.start()
        self.assertTrue(self.desktop.is_viewable(self.main_window))
        self.assertEqual([w for w in self.desktop.search(classname="^zelqa$") if w not in client.windows()], [])
        # Start-up went on past the tray: the shortcuts work.
        self.desktop.key("F11")
        self.wait_state(self.main_window, "FULLSCREEN", True, "F11 to put the main window in full screen")
        self.assertTrue(client.running())


class ActivationTime(DesktopCase):
    """A window brought forward by a global key or a tray click carries that
    input's time to the window manager: the focus-stealing prevention of
    GNOME's and KDE's window managers turns an activation with an older time
    (or none) into a mere "demands attention". openbox is lenient, so the
    requests themselves are read: every _NET_ACTIVE_WINDOW message, with
    the X server's time taken just before and after the input."""

    def watcher(self):
        watcher = self.start_client([sys.executable, WATCH_ACTIVATION], name="watcher")
        wait_for(lambda: "ready" in watcher.output().split(), 10, what="the activation watcher")
        return watcher

    @staticmethod
    def lines(watcher, word):
        return [line.split() for line in watcher.output().splitlines() if line.split()[:1] == [word]]

    def server_time(self, watcher):
        seen = len(self.lines(watcher, "time"))
        watcher.signal(signal.SIGUSR1)
        return int(wait_for(lambda: self.lines(watcher, "time")[seen:], 10, what="the server's time")[0][1])

    def activation_time(self, watcher, action):
        """(server time before `action`, the time of the program's first
        request to bring "main" forward, server time after)."""
        before = self.server_time(watcher)
        seen = len(self.lines(watcher, "active"))
        action()
        requests = wait_for(lambda: [line for line in self.lines(watcher, "active")[seen:]
                                     if int(line[1]) == self.main_window and line[2] == "1"], 10,
                            what="a request to bring the main window forward")
        return before, int(requests[0][3]), self.server_time(watcher)

    def test_a_global_key_and_a_tray_click_lend_their_time(self):
        self.start()
        other = self.other_program()
        watcher = self.watcher()

        before, time_sent, after = self.activation_time(watcher, lambda: self.desktop.key("Escape"))
        self.assertTrue(before <= time_sent <= after, (before, time_sent, after))
        self.wait_active(self.main_window, "Escape to bring the main window forward")

        self.focus(other)
        before, time_sent, after = self.activation_time(watcher, lambda: self.click_tray(1))
        self.assertTrue(before <= time_sent <= after, (before, time_sent, after))
        self.wait_active(self.main_window, "the tray click to bring the main window forward")


class LateTrayHost(DesktopCase):
    """The client starts before the panel (log-in autostart)."""
    tray = False

    def restore_with_a_tray_click(self):
        self.desktop.tool("xdotool", "windowminimize", "--sync", str(self.main_window))
        self.wait_state(self.main_window, "HIDDEN", True, "the main window to be minimised")
        self.click_tray(1)
        self.wait_state(self.main_window, "HIDDEN", False, "a tray click to restore the main window")
        self.wait_active(self.main_window, "the main window to be active")

    def test_a_tray_host_started_later_gets_the_icon_and_again_after_a_restart(self):
        client = self.start()
        # The start-up update check is not held back by the missing tray.
        wait_for(lambda: self.fixtures.load_count("release", MANIFEST_PATH) >= 1, 30,
                 what="the start-up update check's request")
        # The panel comes three seconds after the program.
        time.sleep(max(0.0, client.started + 3.0 - time.monotonic()))
        host = self.desktop.start_tray_host()
        self.tray_icon()
        self.restore_with_a_tray_click()

        # The panel restarts: the icon goes with the old one and docks in the new one.
        icon = self.tray_icon()
        self.desktop.stop_tray_host(host)
        wait_for(lambda: not self.desktop.is_viewable(icon), 10, what="the icon to leave with its tray host")
        self.desktop.start_tray_host()
        self.restore_with_a_tray_click()
        self.assertTrue(client.running())


if __name__ == "__main__":
    main()
