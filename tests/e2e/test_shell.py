#!/usr/bin/env python3
"""The program's main window, its page command, the page-permission table at
work, the local origin and the exit codes — the real program under Xvfb."""

import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e.cases import ClientTestCase, main, requires_feature  # noqa: E402
from e2e.settings import FIXTURE_PORTS, MAKER_ORIGIN, START_PAGE  # noqa: E402
from support.desktop import SCREEN_HEIGHT, SCREEN_WIDTH  # noqa: E402
from support.wait import wait_for  # noqa: E402

PRODUCT_NAME = "Zelqa游戏盒子"
MAIN_TITLE = "Morvex游戏盒子"

# Opens the window "local" from the page and answers once the shell has created it.
OPEN_LOCAL_WINDOW = """
const w = new window.__WEBSHELL__.webviewWindow.WebviewWindow("local", %s);
return await new Promise((resolve, reject) => {
  w.once("created", () => resolve("created"));
  w.once("error", (e) => reject(e.payload));
});
"""

page_load_hook = requires_feature("src/page_load.cpp", "the page-load hook")


def refused(command):
    return {"ok": False, "error": "Command %s not allowed by ACL" % command}


class MainWindow(ClientTestCase):

    def test_main_window_facts(self):
        client, window, load = self.start_main()
        self.assertEqual((load["role"], load["href"]), ("portal", START_PAGE))
        self.assertEqual((load["windowLabel"], load["webviewLabel"]), ("main", "main"))
        self.assertTrue(load["hasApi"] and load["hasInvoke"], load)
        self.assertTrue(load["isSecureContext"])

        self.assertEqual(client.opened_urls(), [])
        self.assertEqual(client.windows(), [window], "one window")
        g = self.desktop.geometry(window)
        outer = self.desktop.outer_geometry(window)
        self.assertIn((1250, 820), [(g["width"], g["height"]), (outer["width"], outer["height"])],
                      "the client area or the framed window is 1250 × 820: %r %r" % (g, outer))
        # Centred on the screen; the tray host's strut at the top may push it a little lower.
        self.assertLessEqual(abs(g["x"] + g["width"] / 2 - SCREEN_WIDTH / 2), 20, g)
        self.assertLessEqual(abs(g["y"] + g["height"] / 2 - SCREEN_HEIGHT / 2), 60, g)
        self.assertEqual(self.desktop.theme_variant(window), "dark")
        self.assertEqual(self.desktop.state(window) & {"FULLSCREEN", "MAXIMIZED_VERT", "MAXIMIZED_HORZ", "HIDDEN"},
                         set())
        wait_for(lambda: self.desktop.active_window() == window, 10, what="the main window to have the focus")

    def test_title_until_the_first_page_commits(self):
        # While the start page's answer is held back, nothing has loaded yet.
        self.fixtures.hold("/pc.php", role="portal")
        self.addCleanup(self.fixtures.release, "/pc.php", "portal")
        seen = len(self.fixtures.requests())
        client = self.start_client()
        self.wait_while_running(client, lambda: any(r["path"] == "/pc.php" for r in self.fixtures.requests(seen)),
                                40, "the start page to be asked for")
        window = self.wait_while_running(client, lambda: client.windows(), 40, "the main window")[0]
        self.assertEqual(self.desktop.title(window), PRODUCT_NAME)

    @page_load_hook
    def test_title_set_at_every_page_start(self):
        client, window, _ = self.start_main()
        self.desktop.wait_title(window, MAIN_TITLE, 10)
        # The title follows every page start in "main", also after a page changed it.
        result = self.fixtures.invoke("plugin:window|set_title", {"label": "main", "value": "x"})
        self.assertTrue(result["ok"], result)
        self.desktop.wait_title(window, "x", 10)
        self.fixtures.navigate(START_PAGE + "?again=1")
        self.desktop.wait_title(window, MAIN_TITLE, 10)
        self.assertGreaterEqual(self.fixtures.load_count("portal", "/pc.php"), 2)

    def test_chinese_text_renders(self):
        # The screenshot of this test shows the portal page and the title bar
        # in Chinese; it is the one to look at by eye (CJK font installed).
        _, window, _ = self.start_main()
        g = self.desktop.geometry(window)
        # The fixture page's red header band is painted: the page is shown.
        wait_for(lambda: self.desktop.pixel(g["x"] + g["width"] // 2, g["y"] + 10) == (0xC0, 0x39, 0x2B), 20,
                 what="the start page to be painted")


class PageCommands(ClientTestCase):

    def test_greet_from_the_portal_page(self):
        self.start_main()
        missing = "invalid args `name` for command `greet`: command greet missing required key name"
        cases = [
            ({"name": "abc"}, True, "Hello, abc!"),
            ({"name": ""}, True, "Hello, !"),
            ({"name": "玩家 <b>"}, True, "Hello, 玩家 <b>!"),
            (None, False, missing),
            ({}, False, missing),
            ({"name": 5}, False, "invalid args `name` for command `greet`: invalid type: integer `5`, "
                                 "expected a string"),
            ({"name": None}, False, "invalid args `name` for command `greet`: invalid type: null, expected a string"),
        ]
        for args, ok, text in cases:
            result = self.fixtures.invoke("greet", args)
            self.assertEqual(result["ok"], ok, (args, result))
            if ok:
                self.assertTrue(result["value"].startswith(text), (args, result))
            else:
                self.assertEqual(result["error"], text, args)
        bytes_call = self.fixtures.run_js(
            'return await window.__WEBSHELL__.core.invoke("greet", new Uint8Array([1, 2]));')
        self.assertEqual((bytes_call["ok"], bytes_call["error"]),
                         (False, "invalid args `name` for command `greet`: command greet expected a value for key "
                                 "name but the IPC call used a bytes payload"))
        for name in ("Greet", "hello", "greet "):
            result = self.fixtures.invoke(name, {"name": "abc"})
            self.assertEqual((result["ok"], result.get("error")), (False, "Command %s not found" % name))

    def test_permissions_of_the_portal_page(self):
        _, window, _ = self.start_main()
        for command, args in [
            ("plugin:window|set_size", {"label": "main", "value": {"Logical": {"width": 300, "height": 200}}}),
            ("plugin:window|close", {"label": "main"}),
            ("plugin:dialog|message", {"message": "x"}),
            ("plugin:app|version", None),
            ("plugin:updater|check", {}),
            ("plugin:window|Set_title", {"label": "main", "value": "x"}),
        ]:
            result = self.fixtures.invoke(command, args)
            self.assertEqual({k: result.get(k) for k in ("ok", "error")}, refused(command))
        g = self.desktop.geometry(window)
        self.assertNotEqual((g["width"], g["height"]), (300, 200), "a refused call changes nothing")

        title = "探针标题 set_title"
        result = self.fixtures.invoke("plugin:window|set_title", {"label": "main", "value": title})
        self.assertTrue(result["ok"], result)
        self.desktop.wait_title(window, title, 10)

    def test_maker_site_gets_the_wider_grants(self):
        self.start_main()
        maker_port = FIXTURE_PORTS["maker"]
        load = self.fixtures.navigate(MAKER_ORIGIN + "/probe/any/path?q=1")
        self.assertEqual((load["role"], load["windowLabel"]), ("maker", "main"))
        result = self.fixtures.invoke("plugin:app|version")
        self.assertEqual((result["ok"], result.get("value")), (True, "1.0.6"), result)

        other_host = "https://127.0.0.1:%d/probe/any/path" % maker_port
        self.fixtures.navigate(other_host)
        self.assertEqual({k: v for k, v in self.fixtures.invoke("plugin:app|version").items()
                          if k in ("ok", "error")}, refused("plugin:app|version"))


class LocalOrigin(ClientTestCase):

    def test_embedded_index_page_in_a_window_of_its_own(self):
        client, main_window, _ = self.start_main()
        result = self.fixtures.run_js(OPEN_LOCAL_WINDOW % '{url: "index.html", title: "local-probe", width: 800, height: 600}')
        self.assertEqual((result["ok"], result.get("value")), (True, "created"), result)
        window = wait_for(lambda: [w for w in client.windows() if w != main_window], 20,
                          what="the window \"local\"")[0]
        g = self.desktop.geometry(window)
        self.assertEqual((g["width"], g["height"]), (800, 600))
        # The embedded page and its stylesheet: the template's background,
        # #2f2f2f in a dark colour scheme, #f6f6f6 in a light one.
        # (The page's form sits at the top centre; the bottom left corner is background.)
        wait_for(lambda: self.desktop.pixel(g["x"] + 10, g["y"] + g["height"] - 10)
                 in ((0x2F, 0x2F, 0x2F), (0xF6, 0xF6, 0xF6)), 20, what="the embedded index page with its stylesheet")

    @page_load_hook
    def test_embedded_page_passes_its_title_to_its_window(self):
        client, main_window, _ = self.start_main()
        result = self.fixtures.run_js(OPEN_LOCAL_WINDOW % '{url: "index.html", title: "local-probe"}')
        self.assertEqual((result["ok"], result.get("value")), (True, "created"), result)
        window = wait_for(lambda: [w for w in client.windows() if w != main_window], 20,
                          what="the window \"local\"")[0]
        self.desktop.wait_title(window, PRODUCT_NAME, 20)


class ExitCodes(ClientTestCase):

    def test_no_display_ends_with_101(self):
        client = self.start_client(display=False)
        self.assertEqual(client.wait_exit(30), 101)
        self.assertNotEqual(client.errors().strip(), "", "a message on standard error")

    def test_system_quit_ends_with_0(self):
        client, _, _ = self.start_main()
        client.signal(signal.SIGTERM)
        self.assertEqual(client.wait_exit(30), 0)


if __name__ == "__main__":
    main()
