#!/usr/bin/env python3
"""What the page-load hook and its injected page scripts do in the real
program: game pages, windows opened by marked links and by `window.open`,
sign-in pop-ups, window titles, no context menu, no text selection and links
that leave the client.

Each class starts one client and shares it between its tests (a start costs
seconds); every test first closes the windows that an earlier one left open
and loads the page it needs into "main"."""

import base64
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e.cases import SharedClientTestCase, main  # noqa: E402
from e2e.settings import H5_ORIGIN, MAKER_ORIGIN, PORTAL_ORIGIN, START_PAGE  # noqa: E402
from support.wait import wait_for  # noqa: E402

MAIN_TITLE = "Morvex游戏盒子"
HINTS = " - Morvex游戏 | 小提示: 1.F11键进入全屏/Esc键取消全屏. 2.Alt + \u2190 返回上一页. 3.按Ctrl+R键刷新游戏."
LINKS_PAGE = PORTAL_ORIGIN + "/links.html"
GAME_GREEN = (0x0D, 0x3B, 0x2E)  # the game area of the fixture game pages
MAXIMISED = {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}
SELECTABLE = "这段文字可以选中。Text that can be selected."

# Calls window.open in the page and answers once the shell has created the
# window or refused it: {"created": label} or {"error": text, "label": label}.
WINDOW_OPEN = """
const w = window.open(%s);
return await new Promise((resolve) => {
  w.once("created", () => resolve({created: w.label}));
  w.once("error", (e) => resolve({error: e.payload, label: w.label}));
});
"""


def url_to_id(url):
    """The window label that the link script gives a URL."""
    return re.sub(r"[^A-Za-z0-9]", "", base64.b64encode(url.encode("utf-8")).decode("ascii"))[:16]


def open_args(*args):
    return ", ".join(json.dumps(a, ensure_ascii=False) for a in args)


class PageTestCase(SharedClientTestCase):
    """Each test starts with "main" alone."""

    def setUp(self):
        super().setUp()
        self.close_other_windows()

    # ---- windows ----
    def close_other_windows(self):
        others = [w for w in self.client.windows() if w != self.main]
        for window in others:
            self.desktop.tool("wmctrl", "-i", "-c", hex(window), check=False)
        wait_for(lambda: self.client.windows() == [self.main], 15, what="the client's other windows to close")

    def new_window(self, before, timeout=20.0):
        """The one window of the client that is not in `before`."""
        found = wait_for(lambda: [w for w in self.client.windows() if w not in before], timeout, interval=0.1,
                         what="a new window of the client")
        self.assertEqual(len(found), 1, "one new window")
        return found[0]

    def size_hints(self, window):
        """{"min": (w, h), "max": (w, h)} of WM_NORMAL_HINTS, as far as given."""
        out = self.desktop.xprop(window, "WM_NORMAL_HINTS")
        hints = {}
        for kind in ("minimum", "maximum"):
            m = re.search(r"program specified %s size: (\d+) by (\d+)" % kind, out)
            if m:
                hints[kind[:3]] = (int(m.group(1)), int(m.group(2)))
        return hints

    def assert_resizable(self, window, resizable=True):
        hints = self.size_hints(window)
        fixed = "max" in hints and hints.get("min") == hints["max"]
        self.assertEqual(not fixed, resizable, "size hints %r" % hints)

    def client_size(self, window):
        g = self.desktop.geometry(window)
        return g["width"], g["height"]

    def wait_maximised(self, window):
        wait_for(lambda: MAXIMISED <= self.desktop.state(window), 20, what="window %#x to be maximised" % window)

    # ---- pages ----
    def load_main(self, url):
        """Loads the ordinary page `url` into "main" (unless it shows it
        already) and waits for the scripts of its finished load."""
        latest = self.fixtures.latest_load("main")
        if not latest or latest["href"] != url:
            self.fixtures.navigate(url)
        self.wait_finished_scripts()

    def wait_finished_scripts(self, channel="main"):
        """Waits until the page of `channel` has the link script and, in
        "main", the window.open replacement: they come with the load's end,
        after the page has reported its load."""
        check = ('return typeof handleMorvexLink === "function" && '
                 '(window.__WEBSHELL_TRANSPORT__.windowLabel !== "main" || !/native code/.test(String(window.open)));')
        wait_for(lambda: self.fixtures.run_js(check, channel).get("value"), 20,
                 what="the scripts of the finished load in %s" % channel)

    def element_rect(self, selector, channel="main"):
        result = self.fixtures.run_js(
            "const e = document.querySelector(%s); if (!e) throw 'no element ' + %s;"
            "const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];"
            % (json.dumps(selector), json.dumps(selector)), channel)
        self.assertTrue(result["ok"], result)
        return result["value"]

    def point_on(self, window, selector, channel="main", fraction=0.5):
        """Screen coordinates of a point of an element (across at `fraction`, half-way down)."""
        x, y, w, h = self.element_rect(selector, channel)
        g = self.desktop.geometry(window)
        return g["x"] + int(x + w * fraction), g["y"] + int(y + h / 2)

    def move_pointer(self, x, y):
        # (`xdotool mousemove --sync` waits for ever when the pointer is there already.)
        self.desktop.tool("xdotool", "mousemove", str(x), str(y))
        wait_for(lambda: self.desktop.mouse_location() == (x, y), 10, what="the pointer at %d,%d" % (x, y))

    def activate(self, window):
        self.desktop.activate(window)
        wait_for(lambda: self.desktop.active_window() == window, 10, what="window %#x to be active" % window)

    def click(self, window, selector, channel="main", button=1, modifiers=None):
        """A real pointer click on an element of the page in `window`."""
        self.activate(window)
        x, y = self.point_on(window, selector, channel)
        self.move_pointer(x, y)
        if modifiers:
            self.desktop.tool("xdotool", "keydown", modifiers)
        try:
            self.desktop.tool("xdotool", "click", str(button))
        finally:
            if modifiers:
                self.desktop.tool("xdotool", "keyup", modifiers)

    def visible_windows(self):
        """Every mapped window on the screen, menus included."""
        out = self.desktop.tool("xdotool", "search", "--onlyvisible", "--name", "", check=False)
        return {int(w) for w in out.split() if w.isdigit()}


class GamePages(PageTestCase):
    """Game pages (query with is_client=1): maximised, resizable, top frame
    hidden, decorated title — in "main", in a link window and in a fixed-size
    window.open window."""

    def assert_top_row_hidden(self, window):
        # The game area reaches the top of the client area: where the red top
        # frame (60 pixels high) was, the game shows.
        g = self.desktop.geometry(window)
        wait_for(lambda: self.desktop.pixel(g["x"] + g["width"] // 2, g["y"] + 30) == GAME_GREEN, 20,
                 what="the game area at the top of the window (no top frame)")

    def test_frameset_game_page_in_main(self):
        self.load_main(START_PAGE)
        self.desktop.wait_title(self.main, MAIN_TITLE)
        self.assertFalse(MAXIMISED & self.desktop.state(self.main))

        self.fixtures.navigate(PORTAL_ORIGIN + "/game.php?is_client=1&id=1")
        self.wait_maximised(self.main)
        self.assert_resizable(self.main)
        # "Morvex传奇-官网入口": hyphen widened, 官网入口 and the brand removed, hints appended.
        self.desktop.wait_title(self.main, "传奇 - " + HINTS)
        rows = wait_for(lambda: self.fixtures.run_js(
            'const f = document.querySelector("frameset"); return f && f.getAttribute("rows");')["value"] == "0,*",
            10, what='the frameset rows "0,*"')
        self.assertTrue(rows)
        self.assert_top_row_hidden(self.main)
        # A game page gets neither the link script nor the window.open replacement.
        injected = self.fixtures.run_js('return [typeof urlToId, typeof handleMorvexLink, String(window.open)];')
        self.assertEqual(injected["value"][:2], ["undefined", "undefined"])
        self.assertIn("[native code]", injected["value"][2])

        # Back on an ordinary page, "main" takes its fixed title again (and stays maximised).
        self.fixtures.navigate(START_PAGE)
        self.desktop.wait_title(self.main, MAIN_TITLE)
        self.assertTrue(MAXIMISED <= self.desktop.state(self.main))

    def test_iframe_game_page_in_link_window(self):
        self.load_main(LINKS_PAGE)
        since = self.fixtures.mark()
        before = self.client.windows()
        self.click(self.main, "#game-link")
        window = self.new_window(before)
        load = self.fixtures.wait_load("game-link", since)
        self.assertEqual(load["windowLabel"], url_to_id(PORTAL_ORIGIN + "/game-iframe.html?is_client=1&probe=game-link"))
        self.wait_maximised(window)
        self.assert_resizable(window)
        self.desktop.wait_title(window, "三国 - " + HINTS)
        hidden = wait_for(lambda: self.fixtures.run_js(
            'return getComputedStyle(document.getElementById("top")).display;', "game-link")["value"] == "none",
            10, what="the top iframe to be hidden")
        self.assertTrue(hidden)
        self.assert_top_row_hidden(window)
        self.assertEqual(self.desktop.title(self.main), MAIN_TITLE)

    def test_slow_game_page_in_fixed_size_window(self):
        # A window.open window is 800 × 600 and not resizable; a game page
        # loaded in it still maximises it and makes it resizable. The page's
        # body arrives over three seconds: the scripts given at the start of
        # the load still run when its content has been parsed.
        self.load_main(START_PAGE)
        before = self.client.windows()
        since = self.fixtures.mark()
        result = self.fixtures.run_js(WINDOW_OPEN % open_args(
            PORTAL_ORIGIN + "/slow/game-iframe.html?is_client=1&seconds=3&probe=game-popup", "game"))
        self.assertEqual(result["value"], {"created": "game"}, result)
        window = self.new_window(before)
        self.fixtures.wait_load("game-popup", since)
        self.wait_maximised(window)
        self.assert_resizable(window)
        self.desktop.wait_title(window, "三国 - " + HINTS)
        hidden = wait_for(lambda: self.fixtures.run_js(
            'return getComputedStyle(document.getElementById("top")).display;', "game-popup")["value"] == "none",
            10, what="the top iframe to be hidden")
        self.assertTrue(hidden)


class PageScripts(PageTestCase):
    """Marked links, window.open, sign-in pop-ups, titles, context menu, text
    selection and links for the desktop's browser."""

    def test_marked_links_share_one_window(self):
        self.load_main(LINKS_PAGE)
        service = PORTAL_ORIGIN + "/service/"
        label = url_to_id(service)
        since = self.fixtures.mark()
        self.click(self.main, "#same-a")
        window = self.new_window([self.main])
        load = self.fixtures.wait_load(label, since, href=service)
        self.assertEqual(load["windowLabel"], label)
        # Made with the link's data-title, then titled by its page; "main" keeps its own.
        self.desktop.wait_title(window, "客服中心")
        self.assertEqual(self.desktop.title(self.main), MAIN_TITLE)
        self.assertEqual(self.client_size(window), (1250, 820))
        self.assert_resizable(window)
        self.assertEqual(self.desktop.xprop(window, "WM_TRANSIENT_FOR").endswith("not found."), True,
                         "a link window is a top-level window")

        # The second link's address starts with the same 12 characters: the
        # click brings the minimised window back and focuses it, without
        # loading the second address.
        self.desktop.tool("xdotool", "windowminimize", str(window))
        wait_for(lambda: "HIDDEN" in self.desktop.state(window), 10, what="the link window to be minimised")
        self.click(self.main, "#same-b")
        wait_for(lambda: "HIDDEN" not in self.desktop.state(window), 10, what="the link window to be restored")
        wait_for(lambda: self.desktop.active_window() == window, 10, what="the link window to have the focus")
        self.assertEqual(sorted(self.client.windows()), sorted([self.main, window]))
        self.assertEqual(len(self.fixtures.reports(since, kind="load", channel=label)), 1, "no second load")
        self.assertFalse([r for r in self.fixtures.requests() if r["path"] == "/probe/other"],
                         "the second address is never asked for")

        # Closed by the user, the window opens again on the next click.
        self.close_other_windows()
        since = self.fixtures.mark()
        self.click(self.main, "#same-b")
        again = self.new_window([self.main])
        self.fixtures.wait_load(label, since, href=PORTAL_ORIGIN + "/probe/other*")
        self.desktop.wait_title(again, "另一页")

    def test_marked_link_without_title_and_sized_window(self):
        self.load_main(LINKS_PAGE)
        since = self.fixtures.mark()
        # Both addresses start with the same 12 characters. The first link has
        # no data-title and opens nothing; had it opened a window, the second
        # click would only have brought that one back.
        self.click(self.main, "#no-title")
        self.click(self.main, "#sized")
        window = self.new_window([self.main])
        load = self.fixtures.wait_load("maker-link", since)
        self.assertTrue(load["href"].startswith(MAKER_ORIGIN + "/probe/sized?"), load)
        self.assertEqual(load["windowLabel"], url_to_id(MAKER_ORIGIN + "/probe/sized"))
        # data-width "1000px" is read as 1000.
        self.assertEqual(self.client_size(window), (1000, 700))
        self.desktop.wait_title(window, "宽窗口")
        self.assertEqual(sorted(self.client.windows()), sorted([self.main, window]))
        self.assertFalse([r for r in self.fixtures.requests() if r["path"] == "/probe/untitled"])

    def test_window_open(self):
        self.load_main(LINKS_PAGE)
        popup_url = PORTAL_ORIGIN + "/probe/popup?title=" + "%E5%BC%B9%E5%87%BA%E7%AA%97%E5%8F%A3"
        since = self.fixtures.mark()
        result = self.fixtures.run_js(WINDOW_OPEN % open_args(popup_url))
        self.assertEqual(result["value"], {"created": "newwindow"}, result)
        window = self.new_window([self.main])
        # A child of "main", 800 × 600, not resizable, titled by its page.
        self.assertRegex(self.desktop.xprop(window, "WM_TRANSIENT_FOR"), r"window id # 0x0*%x$" % self.main)
        self.assertEqual(self.client_size(window), (800, 600))
        self.assert_resizable(window, False)
        self.assertEqual(self.fixtures.wait_load("newwindow", since)["href"], popup_url)
        self.desktop.wait_title(window, "弹出窗口")
        self.assertEqual(self.desktop.title(self.main), MAIN_TITLE)

        # The features text gives the size; a name labels the window.
        before = self.client.windows()
        result = self.fixtures.run_js(WINDOW_OPEN % open_args(PORTAL_ORIGIN + "/probe/sized", "sized",
                                                              "width=500, height=400"))
        self.assertEqual(result["value"], {"created": "sized"}, result)
        sized = self.new_window(before)
        self.assertEqual(self.client_size(sized), (500, 400))
        self.fixtures.wait_load("sized", since)
        self.desktop.wait_title(sized, "probe")

        # Refused: a name with a space, and a second window without a name while "newwindow" is open.
        before = self.client.windows()
        for args, label, error in [
            ((PORTAL_ORIGIN + "/probe/bad", "bad name"), "bad name",
             "Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`."),
            ((PORTAL_ORIGIN + "/probe/second",), "newwindow", "a window with the label `newwindow` already exists"),
        ]:
            result = self.fixtures.run_js(WINDOW_OPEN % open_args(*args))
            self.assertEqual(result["value"], {"error": error, "label": label}, result)
        self.assertEqual(self.client.windows(), before)
        self.assertFalse([r for r in self.fixtures.requests() if r["path"] in ("/probe/bad", "/probe/second")])

    def test_sign_in_popup_closes_and_main_reloads(self):
        self.load_main(START_PAGE)
        for provider in ("qq", "weixin", "weibo"):
            with self.subTest(provider=provider):
                self.wait_finished_scripts()
                since = self.fixtures.mark()
                loads = self.fixtures.load_count("portal", "/pc.php")
                # The portal's sign-in link calls window.open without a name.
                self.click(self.main, "#sign-in")
                popup = self.new_window([self.main])
                self.fixtures.wait_load("newwindow", since, href=H5_ORIGIN + "/login.html")
                self.desktop.wait_title(popup, "第三方登录")
                self.click(popup, "#" + provider, channel="newwindow")
                wait_for(lambda: popup not in self.client.windows(), 15, what="the sign-in pop-up to close")
                self.fixtures.wait_load("main", since, href=START_PAGE)
                self.assertEqual(self.fixtures.load_count("portal", "/pc.php"), loads + 1)
                self.assertEqual(self.client.windows(), [self.main])
                self.desktop.wait_title(self.main, MAIN_TITLE)

        # The same callback page in a window opened with a name is an ordinary page there.
        self.wait_finished_scripts()
        since = self.fixtures.mark()
        loads = self.fixtures.load_count("portal", "/pc.php")
        callback = H5_ORIGIN + "/login/qqcallback?code=named"
        result = self.fixtures.run_js(WINDOW_OPEN % open_args(callback, "login"))
        self.assertEqual(result["value"], {"created": "login"}, result)
        window = self.new_window([self.main])
        self.fixtures.wait_load("login", since, href=callback)
        self.desktop.wait_title(window, "登录回调")
        self.assertEqual(sorted(self.client.windows()), sorted([self.main, window]))
        self.assertEqual(self.fixtures.load_count("portal", "/pc.php"), loads, "main is not reloaded")

    def test_links_for_the_desktop_browser(self):
        self.load_main(LINKS_PAGE)
        opened = len(self.client.opened_urls())
        # A "_blank" link, and a Ctrl-click on a link to another origin.
        self.click(self.main, "#blank")
        wait_for(lambda: len(self.client.opened_urls()) > opened, 10, what="the desktop's URL opener")
        self.click(self.main, "#other-origin", modifiers="ctrl")
        wait_for(lambda: len(self.client.opened_urls()) > opened + 1, 10, what="the desktop's URL opener")
        self.assertEqual(self.client.opened_urls()[opened:],
                         [[PORTAL_ORIGIN + "/?from=blank"], [MAKER_ORIGIN + "/probe/ctrl-click"]])
        # Neither left the page nor opened a window of the client.
        self.assertEqual(self.fixtures.latest_load("main")["href"], LINKS_PAGE)
        self.assertEqual(self.client.windows(), [self.main])
        self.assertFalse([r for r in self.fixtures.requests() if r["path"] == "/probe/ctrl-click"])

    def test_no_context_menu(self):
        self.load_main(LINKS_PAGE)
        shown = self.visible_windows()
        since = self.fixtures.mark()
        self.click(self.main, "#text", button=3)
        seen = self.fixtures.wait_report(since, kind="contextmenu", target="text")
        self.assertTrue(seen["cancelled"], seen)
        appeared = self.visible_windows() - shown
        if appeared:
            self.desktop.screenshot(self.artifact(".appeared.png"))
        self.assertEqual(appeared, set(), "windows appeared on a right click: %s"
                         % [self.desktop.tool("xwininfo", "-id", str(w), check=False) for w in appeared])

        # The same right click where a page listener keeps the event from the
        # window: the menu opens, so the right click above did reach the page.
        self.click(self.main, "#own-menu", button=3)
        seen = self.fixtures.wait_report(since, kind="contextmenu", target="own-menu")
        self.assertFalse(seen["cancelled"], seen)
        menu = wait_for(lambda: self.visible_windows() - shown, 10, what="the web view's context menu")
        self.addCleanup(lambda: self.visible_windows() & menu and self.desktop.key("Escape"))
        self.desktop.screenshot(self.artifact(".menu.png"))
        self.desktop.key("Escape")
        wait_for(lambda: not (self.visible_windows() & menu), 10, what="the context menu to close")

    def test_no_text_selection(self):
        self.load_main(LINKS_PAGE)
        self.activate(self.main)
        self.watch_selection()

        def drag_across(selector):
            x, y, w, h = self.element_rect(selector)
            g = self.desktop.geometry(self.main)
            y = g["y"] + int(y + h / 2)
            self.move_pointer(g["x"] + int(x) + 2, y)
            self.desktop.tool("xdotool", "mousedown", "1")
            for fraction in (0.25, 0.5, 0.75, 1.0):
                self.move_pointer(g["x"] + int(x + w * fraction) - 2, y)
            since = self.fixtures.mark()
            self.desktop.tool("xdotool", "mouseup", "1")
            return self.fixtures.wait_report(since, kind="selection", via="mouseup")["text"]

        def select_all():
            since = self.fixtures.mark()
            self.desktop.key("ctrl+a", window=self.main)
            return self.fixtures.wait_report(since, kind="selection", via="ctrl+a")["text"]

        self.assertEqual(drag_across("#text"), "")
        # The same gesture over text that the page allows to be selected selects it.
        self.assertEqual(drag_across("#selectable"), SELECTABLE)
        # Ctrl+A selects that text and nothing of the rest of the page.
        self.assertEqual(select_all(), SELECTABLE)

        # A page with nothing selectable: Ctrl+A selects nothing.
        self.load_main(START_PAGE)
        self.watch_selection()
        self.assertEqual(select_all(), "")

    def watch_selection(self):
        """The page reports its selection after each mouse-up and each Ctrl+A,
        once the engine has acted on them."""
        result = self.fixtures.run_js("""
            const report = (via) => setTimeout(() => window.__probe.report("selection",
                {via: via, text: window.getSelection().toString()}), 0);
            window.getSelection().removeAllRanges();
            document.addEventListener("mouseup", () => report("mouseup"));
            document.addEventListener("keydown", (e) => { if (e.ctrlKey && e.key === "a") report("ctrl+a"); });
            return true;""")
        self.assertTrue(result["ok"], result)

if __name__ == "__main__":
    main()
