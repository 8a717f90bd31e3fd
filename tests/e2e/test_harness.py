#!/usr/bin/env python3
"""Self-test of the end-to-end harness, with stand-in programs in place of
the client: xmessage for window facts and input, a minimal WebKitGTK window
for the fixture pages' probe, and the fixture servers on their own."""

import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e.cases import DesktopTestCase, main  # noqa: E402
from e2e.fixture_servers import Fixtures  # noqa: E402
from e2e.settings import H5_ORIGIN, MAKER_ORIGIN, PORTAL_ORIGIN, PORTAL_SERVER, START_PAGE, TEST_KEYS  # noqa: E402
from support.desktop import SCREEN_HEIGHT, SCREEN_WIDTH  # noqa: E402
from support.wait import WaitTimeout, wait_for  # noqa: E402

STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin_browser.py")
SYSTEM_PYTHON = "/usr/bin/python3"


def webkit_for_python():
    try:
        out = subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('WebKit2', '4.1')"],
                             capture_output=True, timeout=30)
        return out.returncode == 0
    except OSError:
        return False


class WindowFacts(DesktopTestCase):
    """Finding a window and reading its facts, on xmessage."""

    def start_xmessage(self, title, *extra):
        return self.start_client(["xmessage", "-geometry", "400x150+100+200", "-title", title,
                                  "-buttons", "okay:3", "-default", "okay", *extra, "你好，世界"])

    def test_window_facts_and_keys(self):
        client = self.start_xmessage("探针窗口 xmessage")
        window = self.desktop.find_window(name="探针窗口", cls="Xmessage")
        self.assertEqual(self.desktop.title(window), "探针窗口 xmessage")
        self.assertEqual(self.desktop.wm_class(window), ("xmessage", "Xmessage"))
        geometry = self.desktop.geometry(window)
        self.assertEqual((geometry["width"], geometry["height"]), (400, 150))
        self.assertTrue(geometry["viewable"])
        left, right, top, bottom = self.desktop.frame_extents(window)
        self.assertGreater(top, 0, "openbox draws a title bar")
        outer = self.desktop.outer_geometry(window)
        self.assertEqual(outer["width"], 400 + left + right)
        self.assertEqual(self.desktop.state(window), set())
        listed = {row["id"]: row for row in self.desktop.wmctrl_list()}
        self.assertIn(window, listed)
        # wmctrl shows only UTF-8 titles (xmessage sets none); its class and size:
        self.assertEqual((listed[window]["wm_class"], listed[window]["width"], listed[window]["height"]),
                         ("xmessage.Xmessage", 400, 150))
        wait_for(lambda: self.desktop.active_window() == window, 10, what="the new window to be active")

        self.desktop.wmctrl(window, "-b", "add,fullscreen")
        wait_for(lambda: "FULLSCREEN" in self.desktop.state(window), 10, what="full screen")
        geometry = wait_for(lambda: (lambda g: g if g["width"] == SCREEN_WIDTH else None)(
            self.desktop.geometry(window)), 10, what="the window to fill the screen")
        self.assertEqual((geometry["x"], geometry["y"], geometry["height"]), (0, 0, SCREEN_HEIGHT))

        self.desktop.key("Return", window=window)
        self.assertEqual(client.wait_exit(), 3)

    def test_pointer_click_answers_the_button(self):
        client = self.start_xmessage("pointer probe")
        window = self.desktop.find_window(name="^pointer probe$")
        g = self.desktop.geometry(window)
        # xmessage puts its one button at the bottom left of the window.
        x, y = g["x"] + 20, g["y"] + g["height"] - 14
        self.desktop.mousemove(x, y)
        self.assertEqual(self.desktop.mouse_location(), (x, y))
        self.desktop.click(1)
        self.assertEqual(client.wait_exit(), 3)

    def test_find_window_times_out(self):
        started = time.monotonic()
        with self.assertRaises(WaitTimeout):
            self.desktop.find_window(name="^no such window$", timeout=1.0)
        self.assertLess(time.monotonic() - started, 10)

    def test_fake_url_opener_records_calls(self):
        client = self.start_client(["/bin/sh", "-c", 'xdg-open "https://127.0.0.1:18443/a b"; xdg-open mailto:x@y'])
        self.assertEqual(client.wait_exit(), 0)
        self.assertEqual(client.opened_urls(), [["https://127.0.0.1:18443/a b"], ["mailto:x@y"]])
        # A second launch in the same test shares the session (home, runtime folder).
        second = self.start_client(["/bin/sh", "-c", 'xdg-open "$XDG_RUNTIME_DIR" "$HOME"'])
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(client.opened_urls()[2], [os.path.join(self.home, "run"), self.home])

    def test_screenshot_and_pixels(self):
        self.start_client(["xmessage", "-geometry", "300x100+500+500", "-bg", "#ff0000", "-title", "red", "x"])
        window = self.desktop.find_window(name="^red$")
        g = self.desktop.geometry(window)
        path = self.desktop.screenshot(self.artifact(".extra.png"))
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(self.desktop.pixel(g["x"] + g["width"] - 3, g["y"] + 3), (255, 0, 0))


@unittest.skipUnless(webkit_for_python(), "python3-gi with WebKit2 4.1 is not installed")
class ProbeInWebKit(DesktopTestCase):
    """The fixture pages' probe in a real WebKitGTK view."""

    def start_standin(self, url, title="探针 standin 标题", display=True):
        return self.start_client([SYSTEM_PYTHON, STANDIN, title, url, os.path.join(TEST_KEYS, "server.pem")],
                                 display=display)

    def test_probe_runs_jobs_and_reports(self):
        client = self.start_standin(START_PAGE)
        load = self.fixtures.wait_load("default", self.since, href=START_PAGE)
        self.assertEqual((load["role"], load["hasApi"], load["hasTransport"], load["windowLabel"]),
                         ("portal", False, False, None))
        self.assertTrue(load["isSecureContext"])

        cases = [
            ("return 6 * 7;", {"ok": True, "value": 42}),
            ("return {a: [1, '二']};", {"ok": True, "value": {"a": [1, "二"]}}),
            ("throw new Error('boom 错误');", {"ok": False, "error": "boom 错误"}),
            ("return await Promise.reject('plain text');", {"ok": False, "error": "plain text"}),
            ("return document.title;", {"ok": True, "value": "Morvex游戏 - 精品网页游戏平台"}),
        ]
        for js, expected in cases:
            result = self.fixtures.run_js(js, channel="default")
            self.assertEqual({k: result.get(k) for k in expected}, expected, js)

        maker = self.fixtures.navigate(MAKER_ORIGIN + "/probe/page?title=maker", channel="default")
        self.assertEqual((maker["role"], maker["origin"]), ("maker", MAKER_ORIGIN))
        self.assertNotEqual(maker["instance"], load["instance"])
        self.assertEqual(self.fixtures.run_js("return document.title;", channel="default")["value"], "maker")
        self.assertEqual(self.fixtures.load_count("portal", "/pc.php"), 1)

        window = client.window()
        self.assertEqual(self.desktop.title(window), "探针 standin 标题")
        listed = {row["id"]: row for row in self.desktop.wmctrl_list()}
        self.assertEqual((listed[window]["title"], listed[window]["pid"]), ("探针 standin 标题", client.pid))
        g = self.desktop.geometry(window)
        self.assertEqual((g["width"], g["height"]), (1250, 820))
        self.assertLessEqual(abs(g["x"] + g["width"] / 2 - SCREEN_WIDTH / 2), 20)
        self.assertLessEqual(abs(g["y"] + g["height"] / 2 - SCREEN_HEIGHT / 2), 60)

    def test_slow_page_arrives_in_pieces(self):
        self.start_standin(PORTAL_ORIGIN + "/slow/pc.php?seconds=2")
        load = self.fixtures.wait_load("default", self.since)
        ready = self.fixtures.wait_report(self.since, kind="ready", instance=load["instance"])
        self.assertEqual(load["readyState"], "loading")
        self.assertGreater(ready["time"] - load["time"], 1.0, "the body is dribbled after the head")

    def test_exit_codes_of_the_stand_in(self):
        client = self.start_standin(START_PAGE, title="sigterm probe")
        client.window(name="^sigterm probe$")
        client.signal(signal.SIGTERM)
        self.assertEqual(client.wait_exit(), 0)
        headless = self.start_standin(START_PAGE, display=False)
        self.assertEqual(headless.wait_exit(), 101)
        self.assertIn("display", headless.errors())


class FixtureServer(unittest.TestCase):
    """The fixture servers' control paths, with a page played by the test."""

    @classmethod
    def setUpClass(cls):
        cls.fixtures = Fixtures(name="test_harness.FixtureServer.fixtures").start()

    @classmethod
    def tearDownClass(cls):
        cls.fixtures.stop()

    def post(self, path, body, role="portal"):
        return self.fixtures.request("POST", path, body, role=role)[0]

    def next_job(self, channel, instance):
        status, raw = self.fixtures.request("GET", "/__next?channel=%s&instance=%s" % (channel, instance))
        return status, (json.loads(raw) if status == 200 else None)

    def test_jobs_go_to_the_newest_page_of_a_channel(self):
        f = self.fixtures
        self.assertEqual(self.post("/__report", {"kind": "load", "channel": "c1", "instance": "old", "href": "x"},
                                   role="maker"), 204)
        job = f.queue("return 1;", channel="c1", instance="old")
        self.assertEqual(self.next_job("c1", "old"), (200, {"id": job, "js": "return 1;"}))
        self.post("/__report", {"kind": "load", "channel": "c1", "instance": "new", "href": "y"})
        self.assertEqual(self.next_job("c1", "old")[0], 410)
        untargeted = f.queue("return 2;", channel="c1")
        self.assertEqual(self.next_job("c1", "new"), (200, {"id": untargeted, "js": "return 2;"}))
        report = f.latest_load("c1")
        self.assertEqual((report["instance"], report["role"]), ("new", "portal"))
        maker_report = f.reports(kind="load", instance="old")[0]
        self.assertEqual((maker_report["role"], maker_report["port"]), ("maker", f.ports["maker"]))

    def test_wait_report_waits_for_a_late_report(self):
        since = self.fixtures.mark()
        timer = threading.Timer(0.3, self.post, ("/__report", {"kind": "late", "n": 7}))
        timer.start()
        self.assertEqual(self.fixtures.wait_report(since, 10, kind="late")["n"], 7)
        timer.join()
        with self.assertRaises(WaitTimeout):
            self.fixtures.wait_report(since, 0.5, kind="never")

    def test_pages_by_role(self):
        f = self.fixtures
        cases = [
            (START_PAGE, 200, H5_ORIGIN + "/login.html"),
            (PORTAL_ORIGIN + "/", 200, "Morvex游戏官网"),
            (PORTAL_ORIGIN + "/service/", 200, "客服中心"),
            (MAKER_ORIGIN + "/", 200, "Morvex 官方网站"),
            ("https://127.0.0.1:%d/probe/any/path?title=<b>" % f.ports["maker"], 200, "&lt;b&gt;"),
            (H5_ORIGIN + "/login/qqcallback?code=1", 200, "登录回调"),
            (H5_ORIGIN + "/login/weibocallback", 200, "登录回调"),
            (H5_ORIGIN + "/index.php?m=Login&a=weixin&code=2", 200, "登录回调"),
            (PORTAL_ORIGIN + "/login/qqcallback", 404, ""),
            (PORTAL_ORIGIN + "/%2e%2e/%2e%2e/portal_server.py", 404, ""),
            (PORTAL_ORIGIN + "/__probe.js", 200, "__WEBSHELL_TRANSPORT__"),
        ]
        for url, status, needle in cases:
            got_status, body = f.fetch(url)
            self.assertEqual(got_status, status, url)
            self.assertIn(needle, body.decode("utf-8"), url)

    def test_load_counts_hold_and_route(self):
        f = self.fixtures
        before = f.load_count("portal", "/service/")
        f.fetch(PORTAL_ORIGIN + "/service/")
        f.fetch(PORTAL_ORIGIN + "/service/?again=1")
        self.assertEqual(f.load_count("portal", "/service/"), before + 2)

        seen = len(f.requests())
        f.hold("/probe/held")
        results = []
        fetcher = threading.Thread(target=lambda: results.append(f.fetch(PORTAL_ORIGIN + "/probe/held")))
        fetcher.start()
        wait_for(lambda: any(r["path"] == "/probe/held" for r in f.requests(seen)), what="the held request")
        self.assertTrue(fetcher.is_alive(), "a held request gets no answer")
        f.release("/probe/held")
        fetcher.join(20)
        self.assertEqual(results[0][0], 200)

        manifest = {"version": "9.9.9"}
        f.route("/pc/zovevi/Zelqa/latest.json", json.dumps(manifest), role="release",
                content_type="application/json")
        status, body = f.fetch(f.url("release", "/pc/zovevi/Zelqa/latest.json"))
        self.assertEqual((status, json.loads(body)), (200, manifest))
        self.assertEqual(f.fetch(PORTAL_ORIGIN + "/pc/zovevi/Zelqa/latest.json")[0], 404)

    def test_slow_body_is_dribbled(self):
        plain = self.fixtures.fetch(PORTAL_ORIGIN + "/pc.php")[1]
        with urllib.request.urlopen(PORTAL_ORIGIN + "/slow/pc.php?seconds=1.5", timeout=30,
                                    context=self.fixtures.tls) as resp:
            first = resp.read1(65536)
            t_first = time.monotonic()
            rest = resp.read()
            t_last = time.monotonic()
        self.assertEqual(first + rest, plain)
        self.assertLess(len(first), len(plain))
        self.assertGreater(t_last - t_first, 1.0)

    def test_servers_take_turns_on_a_port(self):
        argv = [sys.executable, PORTAL_SERVER, "--keys", TEST_KEYS, "--port", "portal=18493"]
        first = subprocess.Popen(argv, stdout=subprocess.PIPE)
        try:
            self.assertTrue(first.stdout.readline().startswith(b"READY"))
            refused = subprocess.run(argv + ["--wait-ports", "0.5"], capture_output=True, timeout=30)
            self.assertEqual(refused.returncode, 3)
            self.assertIn(b"port 18493 is still held", refused.stderr)
            second = subprocess.Popen(argv + ["--wait-ports", "60"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            wait_for(lambda: b"waiting for port 18493" in second.stderr.read1(4096), 20,
                     what="the second server to wait")
        finally:
            first.terminate()
            first.wait(10)
            first.stdout.close()
        try:
            self.assertTrue(second.stdout.readline().startswith(b"READY portal=18493"))
        finally:
            second.terminate()
            second.wait(10)
            second.stdout.close()
            second.stderr.close()

    def test_server_ends_with_its_parent_and_its_time_limit(self):
        ports = ["--port", "portal=18491", "--port", "maker=18492"]
        parent = subprocess.Popen(["sleep", "60"])
        try:
            server = subprocess.Popen([sys.executable, PORTAL_SERVER, "--keys", TEST_KEYS,
                                       "--parent-pid", str(parent.pid)] + ports, stdout=subprocess.PIPE)
            self.assertTrue(server.stdout.readline().startswith(b"READY portal=18491 maker=18492"))
        finally:
            parent.kill()
            parent.wait()
        self.assertEqual(server.wait(20), 0)
        server.stdout.close()

        limited = subprocess.Popen([sys.executable, PORTAL_SERVER, "--keys", TEST_KEYS, "--time-limit", "1"]
                                   + ports, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(limited.wait(20), 0)
        self.assertIn(b"time limit", limited.stderr.read())
        limited.stdout.close()
        limited.stderr.close()


if __name__ == "__main__":
    main()
