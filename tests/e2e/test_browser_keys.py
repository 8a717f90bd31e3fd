#!/usr/bin/env python3
"""The browser keys of every web view, in "main" and in a window.open child:
reload (plain and bypassing the cache), back, zoom by keys and by Ctrl with
the wheel, and print; which of them a page may keep (only Ctrl+P); and the
global Alt + right arrow, which keeps its own meaning.

One client serves the whole class (a start costs seconds); "kid" is a child
window that main's page opened with window.open."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e.cases import SharedClientTestCase, main  # noqa: E402
from e2e.settings import PORTAL_ORIGIN  # noqa: E402
from support.wait import WaitTimeout, wait_for  # noqa: E402

WINDOW_OPEN = """
const w = window.open(%s, "kid");
return await new Promise((resolve) => {
  w.once("created", () => resolve(w.label));
  w.once("error", (e) => resolve({error: e.payload}));
});
"""

# Key, whether it reloads bypassing the cache.
RELOADS = [("ctrl+r", False), ("F5", False), ("ctrl+shift+r", True), ("ctrl+F5", True), ("shift+F5", True)]
# Key, the zoom after it, from 1.0.
ZOOMS = [("ctrl+plus", 1.1), ("ctrl+equal", 1.25), ("ctrl+KP_Add", 1.5), ("ctrl+minus", 1.25),
         ("ctrl+KP_Subtract", 1.1), ("ctrl+0", 1.0), ("ctrl+minus", 0.9), ("ctrl+0", 1.0)]
# Wheel button, notches, the zoom after them: up zooms in; down stops at the lowest step.
WHEELS = [(4, 1, 1.1), (5, 12, 0.25)]

# A page that cancels every key and every wheel event, and notes the keys it saw.
CANCEL_ALL = """
window.__seen = [];
window.addEventListener("keydown", (e) => { window.__seen.push(e.key); e.preventDefault(); }, true);
window.addEventListener("wheel", (e) => { window.__seen.push("wheel"); e.preventDefault(); },
                        {capture: true, passive: false});
return true;
"""


def page(name):
    return PORTAL_ORIGIN + "/probe/%s?title=%s" % (name, name)


class BrowserKeys(SharedClientTestCase):

    @classmethod
    def prepare_client(cls):
        opened = cls.fixtures.run_js(WINDOW_OPEN % json.dumps(page("kid")))
        if opened.get("value") != "kid":
            raise AssertionError("window.open: %r" % opened)
        cls.fixtures.wait_load("kid", 0, timeout=30)
        cls.kid = cls.client.window("^kid$", timeout=30)

    def setUp(self):
        super().setUp()
        self.windows = {"main": self.main, "kid": self.kid}

    # ---- helpers ----
    def focus(self, label):
        window = self.windows[label]
        self.desktop.activate(window)
        wait_for(lambda: self.desktop.active_window() == window, 10, what="window %s to be active" % label)

    def request_mark(self):
        requests = self.fixtures.requests()
        return requests[-1]["seq"] + 1 if requests else 0

    def zoom(self, label):
        """The page's zoom: the view's width over the page's width in CSS pixels."""
        width = self.desktop.geometry(self.windows[label])["width"]
        inner = self.fixtures.run_js("return window.innerWidth;", label)["value"]
        return round(width / inner, 2)

    def wait_zoom(self, label, expected, after):
        seen = []

        def reached():
            seen.append(self.zoom(label))
            return abs(seen[-1] - expected) < 0.015
        try:
            wait_for(reached, 10, interval=0.1)
        except WaitTimeout:
            raise WaitTimeout("zoom of %s after %s: %r, expected %s" % (label, after, seen[-1:], expected)) from None

    def wheel(self, label, button, notches):
        # A point of the window that no other window of the client covers
        # (the kid stays above "main").
        g = self.desktop.geometry(self.windows[label])
        others = [self.desktop.outer_geometry(self.kid)] if label == "main" else []
        corners = [(g["x"] + dx, g["y"] + dy) for dx in (20, g["width"] - 20) for dy in (20, g["height"] - 20)]
        x, y = next((x, y) for x, y in corners
                    if not any(o["x"] <= x < o["x"] + o["width"] and o["y"] <= y < o["y"] + o["height"]
                               for o in others))
        self.desktop.mousemove(x, y)
        self.desktop.tool("xdotool", "keydown", "ctrl")
        try:
            self.desktop.tool("xdotool", "click", "--repeat", str(notches), "--delay", "30", str(button))
        finally:
            self.desktop.tool("xdotool", "keyup", "ctrl")

    def print_dialogs(self, label):
        """The client's shown dialogs that are transient for window `label`
        (the kid is transient for "main" too, but no dialog)."""
        window = self.windows[label]
        return [w for w in self.desktop.search(pid=self.client.pid)
                if "window id # %#x" % window in self.desktop.xprop(w, "WM_TRANSIENT_FOR")
                and "_NET_WM_WINDOW_TYPE_DIALOG" in self.desktop.xprop(w, "_NET_WM_WINDOW_TYPE")]

    def close(self, window):
        # By the window manager's close request: Escape is a global shortcut
        # and never reaches a dialog of the client.
        self.desktop.tool("wmctrl", "-i", "-c", hex(window))
        wait_for(lambda: window not in self.desktop.search(pid=self.client.pid), 10, what="the dialog to close")

    def seen(self, label):
        """The keys, other than the modifiers themselves, and the wheel
        events that the page of CANCEL_ALL has seen."""
        seen = self.fixtures.run_js("return window.__seen;", label)["value"]
        return [key for key in seen if key not in ("Control", "Shift", "Alt")]

    def history(self, label, *names):
        """Loads the pages `names` one after another in window `label`."""
        for name in names:
            self.fixtures.navigate(page(name), label)

    # ---- tests ----
    def test_each_key_in_main_and_in_a_child_window(self):
        for label in ("main", "kid"):
            with self.subTest(window=label):
                self.history(label, label + "-a", label + "-b")
                self.focus(label)
                for key, bypass in RELOADS:
                    since, requests = self.fixtures.mark(), self.request_mark()
                    self.desktop.key(key)
                    self.fixtures.wait_load(label, since, href=page(label + "-b"), timeout=15)
                    sent = [r["cache_control"] for r in self.fixtures.requests(requests)
                            if r["path"] == "/probe/%s-b" % label]
                    self.assertEqual(sent, ["no-cache" if bypass else None], key)

                since = self.fixtures.mark()
                self.desktop.key("alt+Left")
                self.fixtures.wait_load(label, since, href=page(label + "-a"), timeout=15)

                # Each view keeps a zoom of its own: "main" was left zoomed in.
                self.assertEqual(self.zoom(label), 1.0)
                self.desktop.key("ctrl+0")
                self.wait_zoom(label, 1.0, "ctrl+0")
                for key, expected in ZOOMS:
                    self.desktop.key(key)
                    self.wait_zoom(label, expected, key)
                for button, notches, expected in WHEELS:
                    self.wheel(label, button, notches)
                    self.wait_zoom(label, expected, "ctrl+wheel %d × %d" % (button, notches))
                self.desktop.key("ctrl+0")
                self.wait_zoom(label, 1.0, "ctrl+0")
                if label == "main":
                    self.desktop.key("ctrl+plus")
                    self.wait_zoom(label, 1.1, "ctrl+plus")

                self.desktop.key("ctrl+p")
                dialog = wait_for(lambda: self.print_dialogs(label), 20, what="a print dialog over " + label)
                self.assertEqual(len(dialog), 1)
                self.close(dialog[0])
        self.assertEqual(self.zoom("main"), 1.1)

    def test_a_page_keeps_ctrl_p_but_not_the_view_keys(self):
        label = "kid"
        self.history(label, "keep-a", "keep-b")
        self.focus(label)
        self.desktop.key("ctrl+0")
        self.wait_zoom(label, 1.0, "ctrl+0")
        self.assertTrue(self.fixtures.run_js(CANCEL_ALL, label)["value"])

        # Zoom acts before the page: the page neither sees nor cancels it.
        self.desktop.key("ctrl+plus")
        self.wait_zoom(label, 1.1, "ctrl+plus in a page that cancels keys")
        self.wheel(label, 4, 1)
        self.wait_zoom(label, 1.25, "ctrl+wheel in a page that cancels wheel events")
        self.desktop.key("ctrl+0")
        self.wait_zoom(label, 1.0, "ctrl+0 in a page that cancels keys")

        # Ctrl+P goes to the page first; cancelled there, no dialog. (The
        # dialog comes within a second when it does: the test above.)
        self.desktop.key("ctrl+p")
        seen = wait_for(lambda: self.seen(label), 10, what="the page to see Ctrl+P")
        self.assertEqual(seen, ["p"])
        with self.assertRaises(WaitTimeout):
            wait_for(lambda: self.print_dialogs(label), 3, what="a print dialog")

        # Reload and back act all the same.
        since = self.fixtures.mark()
        self.desktop.key("ctrl+r")
        self.fixtures.wait_load(label, since, href=page("keep-b"), timeout=15)
        self.assertTrue(self.fixtures.run_js(CANCEL_ALL, label)["value"])
        since = self.fixtures.mark()
        self.desktop.key("alt+Left")
        self.fixtures.wait_load(label, since, href=page("keep-a"), timeout=15)

    def test_print_dialog_leaves_the_other_windows_working_and_prints(self):
        output = os.path.join(os.readlink("/proc/%d/cwd" % self.client.pid), "output.pdf")
        if os.path.exists(output):
            os.remove(output)
        self.addCleanup(lambda: os.path.exists(output) and os.remove(output))
        self.history("kid", "print-me")
        self.history("main", "main-while-printing")
        self.focus("kid")
        self.desktop.key("ctrl+p")
        dialog = wait_for(lambda: self.print_dialogs("kid"), 20, what="a print dialog over kid")[0]

        # The dialog holds no grab: "main" takes the focus and its keys.
        self.focus("main")
        since = self.fixtures.mark()
        self.desktop.key("F5")
        self.fixtures.wait_load("main", since, href=page("main-while-printing"), timeout=15)

        # The chosen printer (the only one here: "Print to File") prints the kid's page.
        self.desktop.activate(dialog)
        wait_for(lambda: self.desktop.active_window() == dialog, 10, what="the print dialog to be active")
        self.desktop.key("Down")
        self.desktop.key("Return")
        wait_for(lambda: not self.print_dialogs("kid"), 10, what="the print dialog to close")
        wait_for(lambda: os.path.exists(output) and os.path.getsize(output) > 1000, 30, what=output)
        with open(output, "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")

    def test_the_global_alt_right_goes_back_in_main_not_forward_in_the_focused_window(self):
        # The kid has a page to go forward to, and "main" one to go back to.
        self.history("kid", "fwd-a", "fwd-b")
        since = self.fixtures.mark()
        self.focus("kid")
        self.desktop.key("alt+Left")
        self.fixtures.wait_load("kid", since, href=page("fwd-a"), timeout=15)
        self.history("main", "back-a", "back-b")

        self.focus("kid")
        since = self.fixtures.mark()
        self.desktop.key("alt+Right")
        self.fixtures.wait_load("main", since, href=page("back-a"), timeout=15)
        # The kid's view never saw the key: no forward there.
        with self.assertRaises(WaitTimeout):
            self.fixtures.wait_load("kid", since, timeout=3)
        self.assertEqual(self.fixtures.latest_load("kid")["href"], page("fwd-a"))


if __name__ == "__main__":
    main()
