#!/usr/bin/env python3
"""Tests of the GTK backend through the probe program, in a real X server.

Each test class starts its own Xvfb (the display number chosen by the
server) with openbox, and fixture web servers on 127.0.0.1; all of them stop
with the tests. The probe prints what its hooks see as JSON lines and takes
commands as JSON lines (see probe.cpp).
"""
import argparse
import http.server
import json
import os
import queue
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xtest  # noqa: E402

ARGS = None
WAIT = 30  # seconds: an upper bound for conditions, never a fixed sleep


def wait_until(predicate, timeout=WAIT, what="condition"):
    return xtest.wait_until(predicate, timeout, what, interval=0.05)


class Desktop:
    """Xvfb with openbox on a display number of the server's choosing."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        # A runtime folder of its own: the probes' single-instance guard
        # must not meet probes of another test run on the same machine.
        self.runtime_dir = tempfile.mkdtemp(prefix="gtk-probe-run-")
        self.env = dict(os.environ, DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime_dir)
        self.env.pop("WAYLAND_DISPLAY", None)
        # No session bus: without an address GLib would start one through the
        # X display, and it (with an accessibility bus) would outlive the test.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/zelqa-test-bus"
        self.env["NO_AT_BRIDGE"] = "1"
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).find("window id") >= 0,
                   what="openbox")

    def run(self, argv, check=False):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(f"{argv}: {done.stderr}")
        return done.stdout

    def stop(self):
        for process in (self.wm, self.xvfb):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(self.runtime_dir, True)


class Pages(http.server.BaseHTTPRequestHandler):
    """Fixture pages: a tiny one, one whose body arrives slowly, a redirect."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_page(self, body, status=200):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path.startswith("/tiny"):
            self.send_page("<!doctype html><title>Tiny</title><p>tiny</p>")
        elif self.path.startswith("/redirect"):
            self.send_response(302)
            self.send_header("Location", "/tiny?redirected=1")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path.startswith("/slow"):
            # The head at once, then the body in pieces over about 1.5 s.
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"<!doctype html><html><head><title>Slow</title></head><body>")
            self.wfile.flush()
            for i in range(8):
                time.sleep(0.2)
                self.wfile.write(f"<p>part {i}</p>".encode())
                self.wfile.flush()
            self.wfile.write(b"</body></html>")
            self.close_connection = True
        else:
            self.send_page("<!doctype html><title>Missing</title>", 404)


class Server:
    def __init__(self, tls_keys=None):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
        self.httpd.daemon_threads = True
        scheme = "http"
        if tls_keys:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(tls_keys, "server.pem"), os.path.join(tls_keys, "server.key"))
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
            scheme = "https"
        # The test certificate names localhost and 127.0.0.1.
        host = "localhost" if tls_keys else "127.0.0.1"
        self.base = f"{scheme}://{host}:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Probe:
    """One run of the probe program."""

    def __init__(self, desktop, options, env=None):
        self.proc = subprocess.Popen([ARGS.probe, json.dumps(options)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=env if env is not None else desktop.env)
        self.events = []
        self.answers = {}
        self.stderr = []
        self.cond = threading.Condition()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                item = json.loads(line)
            except ValueError:
                continue
            with self.cond:
                if "id" in item:
                    self.answers[item["id"]] = item
                else:
                    self.events.append(item)
                self.cond.notify_all()

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.stderr.append(line)

    def wait_event(self, predicate, timeout=WAIT, what="event", since=0):
        with self.cond:
            ok = self.cond.wait_for(lambda: any(predicate(e) for e in self.events[since:]), timeout)
            if not ok:
                raise AssertionError(f"timed out waiting for {what}; events: {self.events}")
            return next(e for e in self.events[since:] if predicate(e))

    def loaded(self, url_part, phase="finished", label="main", since=0):
        def match(e):
            return e.get("event") == "load" and e["label"] == label and e["phase"] == phase and url_part in e["url"]
        return self.wait_event(match, what=f"{phase} {url_part}", since=since)

    def send(self, cmd, **fields):
        with self.cond:
            ident = self.next_id
            self.next_id += 1
        line = dict(fields, cmd=cmd, id=ident)
        self.proc.stdin.write(json.dumps(line) + "\n")
        self.proc.stdin.flush()
        return ident

    def answer(self, ident, timeout=WAIT):
        with self.cond:
            if not self.cond.wait_for(lambda: ident in self.answers, timeout):
                raise AssertionError(f"no answer to command {ident}; events: {self.events}")
            return self.answers[ident]

    def call(self, cmd, **fields):
        return self.answer(self.send(cmd, **fields))

    def value(self, cmd, **fields):
        reply = self.call(cmd, **fields)
        if not reply["ok"]:
            raise AssertionError(f"{cmd} {fields} failed: {reply['error']}")
        return reply["value"]

    def js(self, body, label="main"):
        return self.value("js", label=label, body=body)

    def wait_exit(self, timeout=WAIT):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


MAIN = {"label": "main", "title": "Zelqa游戏盒子", "width": 1250, "height": 820, "center": True, "theme": "dark"}


class BackendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.http = Server()
        keys = ARGS.keys if ARGS.keys and os.path.exists(os.path.join(ARGS.keys, "server.pem")) else None
        cls.https = Server(keys) if keys else None

    @classmethod
    def tearDownClass(cls):
        cls.http.stop()
        if cls.https:
            cls.https.stop()
        cls.desktop.stop()

    def setUp(self):
        self.probes = []

    def tearDown(self):
        for probe in self.probes:
            probe.stop()

    def start(self, options, env=None, ready=True):
        probe = Probe(self.desktop, options, env)
        self.probes.append(probe)
        if ready:
            probe.wait_event(lambda e: e.get("event") == "setup", what="setup")
        return probe

    def xprop(self, xid, name):
        return self.desktop.run(["xprop", "-id", str(xid), name])

    def geometry(self, xid):
        info = self.desktop.run(["xwininfo", "-id", str(xid)])
        fields = {}
        for line in info.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                fields[key.strip()] = value.strip()
        return fields


class WindowCreation(BackendTest):
    def test_window_takes_the_values_of_its_definition(self):
        probe = self.start({"windows": [MAIN], "icon": True})
        probe.loaded("webshell://localhost/index.html")
        xid = probe.value("xid", label="main")
        geometry = self.geometry(xid)
        self.assertEqual((geometry["Width"], geometry["Height"]), ("1250", "820"))
        # Centred on the 1920 x 1080 screen (the frame moves it a little).
        self.assertLessEqual(abs(int(geometry["Absolute upper-left X"]) - (1920 - 1250) // 2), 10)
        self.assertLessEqual(abs(int(geometry["Absolute upper-left Y"]) - (1080 - 820) // 2), 40)
        self.assertEqual(self.desktop.run(["xdotool", "getwindowname", str(xid)]).strip(), "Zelqa游戏盒子")
        self.assertIn('"dark"', self.xprop(xid, "_GTK_THEME_VARIANT"))
        # The default icon: 32 x 32, top-left pixel opaque red (ARGB).
        icon = self.desktop.run(["xprop", "-id", str(xid), "-f", "_NET_WM_ICON", "32c", " = $0, $1, $2, $3\n",
                                 "_NET_WM_ICON"])
        self.assertIn("= 32, 32, 4294901760, 4278190335", icon)
        for name, expected in [("title", "Zelqa游戏盒子"), ("inner_size", {"width": 1250, "height": 820}),
                               ("theme", "dark"), ("is_maximizable", True), ("is_resizable", True),
                               ("is_decorated", True), ("is_visible", True), ("is_fullscreen", False),
                               ("is_maximized", False), ("is_minimized", False), ("scale_factor", 1.0)]:
            self.assertEqual(probe.value("prop", label="main", name=name), expected, name)
        self.assertFalse(probe.call("prop", label="main", name="no_such_fact")["ok"])
        self.assertTrue(probe.js("return matchMedia('(prefers-color-scheme: dark)').matches"))

    def test_child_windows_and_refused_definitions(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        child = {"label": "child", "app_path": "other.html", "title": "Child", "width": 500, "height": 400,
                 "resizable": False, "parent": "main"}
        probe.value("create", window=child, thread="loop")
        probe.loaded("other.html", label="child")
        main_xid, child_xid = probe.value("xid", label="main"), probe.value("xid", label="child")
        self.assertIn(hex(main_xid), self.xprop(child_xid, "WM_TRANSIENT_FOR"))
        geometry = self.geometry(child_xid)
        self.assertEqual((geometry["Width"], geometry["Height"]), ("500", "400"))
        self.assertFalse(probe.value("prop", label="child", name="is_resizable"))
        for window, reason in [(child, "already exists"), (dict(child, label="bad label"), "may only hold"),
                               (dict(child, label="orphan", parent="nobody"), "does not exist")]:
            reply = probe.call("create", window=window)  # from another thread: waits for the loop
            self.assertFalse(reply["ok"])
            self.assertIn(reason, reply["error"])
        self.assertEqual(sorted(probe.value("list")), ["child", "main"])
        # A fixed-size window is maximised when asked (a game page's window).
        probe.value("batch", thread="loop", items=[
            {"cmd": "op", "label": "child", "op": "SetMaximizable", "flag": True},
            {"cmd": "op", "label": "child", "op": "Maximize"},
            {"cmd": "op", "label": "child", "op": "SetResizable", "flag": True}])
        wait_until(lambda: "MAXIMIZED_HORZ" in self.xprop(child_xid, "_NET_WM_STATE"), what="maximised")
        self.assertTrue(probe.value("prop", label="child", name="is_maximized"))
        self.assertTrue(probe.value("prop", label="child", name="is_resizable"))


class PageLoads(BackendTest):
    def test_started_scripts_run_before_domcontentloaded(self):
        probe = self.start({"windows": [dict(MAIN, app_path="index.html")], "started_title": "loading"})
        probe.loaded("index.html")
        pages = [("webshell://localhost/other.html", "other.html"),
                 (self.http.base + "/tiny", "/tiny"),
                 (self.http.base + "/redirect", "/tiny?redirected=1"),
                 ("webshell://localhost/index.html", "index.html")]
        if self.https:
            pages.insert(2, (self.https.base + "/slow", "/slow"))
        for url, final in pages:
            with self.subTest(url=url):
                since = len(probe.events)
                probe.value("navigate", label="main", url=url)
                finished = probe.loaded(final, since=since)
                state = probe.js("return window.__probe || null")
                self.assertEqual(state, {"startedState": "loading", "dcl": True})
                started = [e for e in probe.events[since:] if e.get("phase") == "started" and final in e["url"]]
                self.assertTrue(started, "Started reported with the final URL")
                # Window operations made during Started act at once.
                self.assertEqual(started[-1]["title_read_back"], "loading")
                self.assertLess(probe.events.index(started[-1], since), probe.events.index(finished, since))
        # A history load that the back/forward cache serves: each phase once.
        count = len(probe.events)
        probe.value("back", label="main")
        wait_until(lambda: any(e.get("phase") == "finished" for e in probe.events[count:]), what="back")
        phases = [e["phase"] for e in probe.events[count:] if e.get("event") == "load"]
        self.assertEqual(phases, ["started", "finished"])

    def test_slow_page_over_tls_with_the_test_authority(self):
        if not self.https:
            self.skipTest("no test certificate in this build")
        probe = self.start({"windows": [dict(MAIN, url=self.https.base + "/slow")]})
        probe.loaded("/slow")
        self.assertEqual(probe.js("return [document.title, window.__probe.dcl]"), ["Slow", True])
        self.assertTrue(probe.js("return window.isSecureContext"))


class Operations(BackendTest):
    def test_operations_and_queries_from_the_loop_and_other_threads(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        # On the loop thread: at once, with the outcome.
        results = probe.value("batch", thread="loop", items=[
            {"cmd": "op", "label": "main", "op": "SetTitle", "text": "on the loop"},
            {"cmd": "prop", "label": "main", "name": "title"},
            {"cmd": "op", "label": "main", "op": "SetMaximizable", "flag": False},
            {"cmd": "query", "label": "main", "query": "IsMaximizable"}])
        self.assertEqual([r["value"] for r in results], [None, "on the loop", None, False])
        xid = probe.value("xid", label="main")
        # The Motif hints leave out the maximise function (0x10).
        hints = self.xprop(xid, "_MOTIF_WM_HINTS").split("=")[1].split(",")
        self.assertEqual(int(hints[1], 16) & 0x10, 0)
        # A window manager that maximises it anyway is undone. Openbox handles
        # the two requests in order, so once "above" is set the maximise has been done.
        self.desktop.run(["wmctrl", "-i", "-r", hex(xid), "-b", "add,maximized_vert,maximized_horz"], check=True)
        self.desktop.run(["wmctrl", "-i", "-r", hex(xid), "-b", "add,above"], check=True)
        wait_until(lambda: "ABOVE" in self.xprop(xid, "_NET_WM_STATE"), what="above")
        wait_until(lambda: "MAXIMIZED" not in self.xprop(xid, "_NET_WM_STATE"), what="maximise undone")
        self.assertFalse(probe.value("prop", label="main", name="is_maximized"))
        # From another thread: queued in order; the query waits behind them.
        items = [{"cmd": "op", "label": "main", "op": "SetTitle", "text": f"t{i}"} for i in range(30)]
        items += [{"cmd": "op", "label": "main", "op": "SetMaximizable", "flag": True},
                  {"cmd": "op", "label": "main", "op": "SetFullscreen", "flag": True},
                  {"cmd": "query", "label": "main", "query": "IsFullscreen"},
                  {"cmd": "query", "label": "main", "query": "IsMaximizable"},
                  {"cmd": "prop", "label": "main", "name": "title"}]
        results = probe.value("batch", items=items)
        self.assertTrue(all(r["ok"] for r in results))
        self.assertEqual([r["value"] for r in results[-3:]], [True, True, "t29"])
        wait_until(lambda: "FULLSCREEN" in self.xprop(xid, "_NET_WM_STATE"), what="full screen")
        hints = self.xprop(xid, "_MOTIF_WM_HINTS").split("=")[1].split(",")
        self.assertEqual(int(hints[1], 16) & 0x10, 0x10)
        probe.value("op", label="main", op="SetFullscreen", flag=False)
        self.assertFalse(probe.value("query", label="main", query="IsFullscreen"))
        wait_until(lambda: "FULLSCREEN" not in self.xprop(xid, "_NET_WM_STATE"), what="full screen left")

    def test_unminimize_shows_a_minimised_and_hidden_window(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        xid = probe.value("xid", label="main")
        self.desktop.run(["xdotool", "windowminimize", str(xid)], check=True)
        wait_until(lambda: probe.value("prop", label="main", name="is_minimized"), what="minimised")
        probe.value("op", label="main", op="Hide")
        wait_until(lambda: self.geometry(xid)["Map State"] == "IsUnMapped", what="hidden")
        self.assertFalse(probe.value("prop", label="main", name="is_visible"))
        probe.value("op", label="main", op="Unminimize")
        wait_until(lambda: self.geometry(xid)["Map State"] == "IsViewable", what="shown again")
        wait_until(lambda: not probe.value("prop", label="main", name="is_minimized"), what="not minimised")
        self.assertNotIn("HIDDEN", self.xprop(xid, "_NET_WM_STATE"))

    def test_a_closed_window_refuses_operations(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        child = probe.value("create", window={"label": "child", "app_path": "other.html"})
        probe.value("op", label="child", op="Close")
        probe.wait_event(lambda e: e.get("event") == "destroyed" and e["label"] == "child", what="child destroyed")
        for cmd, fields in [("op", {"op": "SetTitle", "text": "x"}), ("query", {"query": "IsFullscreen"}),
                            ("eval", {"script": "1"}), ("prop", {"name": "title"})]:
            for thread in ("loop", "worker"):
                reply = probe.call(cmd, window_id=child["id"], label="child", thread=thread, **fields)
                self.assertFalse(reply["ok"], (cmd, thread))
                self.assertIn("does not exist", reply["error"])

    def test_mute_through_the_native_view(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        self.assertTrue(probe.value("mute", label="main", on=True))
        self.assertFalse(probe.value("mute", label="main", on=False, thread="loop"))


class CloseRequests(BackendTest):
    def test_a_listener_vetoes_close_requests(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        xid = probe.value("xid", label="main")
        probe.value("veto", label="main", on=True)
        probe.value("op", label="main", op="Close")
        probe.wait_event(lambda e: e.get("event") == "close_requested" and e["vetoed"], what="vetoed close")
        # The window's own close box goes the same way.
        self.desktop.run(["wmctrl", "-i", "-c", hex(xid)], check=True)
        wait_until(lambda: len([e for e in probe.events if e.get("event") == "close_requested"]) == 2,
                   what="second close request")
        self.assertEqual(probe.value("list"), ["main"])
        self.assertFalse(any(e.get("event") == "destroyed" for e in probe.events))
        # Without a veto the window goes; with it the last window, the program.
        probe.value("veto", label="main", on=False)
        self.desktop.run(["wmctrl", "-i", "-c", hex(xid)], check=True)
        probe.wait_event(lambda e: e.get("event") == "destroyed", what="destroyed")
        self.assertEqual(probe.wait_exit(), 0)


class LocalOrigin(BackendTest):
    def test_embedded_files_are_served(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        page = probe.js("return [location.origin, document.title, window.isSecureContext,"
                        " getComputedStyle(document.querySelector('main')).color]")
        self.assertEqual(page, ["webshell://localhost", "Probe index", True, "rgb(18, 52, 86)"])
        fetched = probe.js("""
            const out = [];
            for (const path of ['/styles.css', '/other', '/no/such/file', '/']) {
              const r = await fetch(path);
              out.push([r.status, r.headers.get('content-type'), (await r.text()).slice(0, 20)]);
            }
            return out;""")
        self.assertEqual(fetched, [
            [200, "text/css", "main { color: #12345"],
            [200, "text/html", "<!doctype html><titl"],      # other.html
            [200, "text/html", "<!doctype html><html"],      # falls back to index.html
            [200, "text/html", "<!doctype html><html"]])

    def test_a_path_that_names_nothing_is_not_found(self):
        probe = self.start({"windows": [dict(MAIN, app_path="other.html")], "no_index": True})
        probe.loaded("other.html")
        self.assertEqual(probe.js("const r = await fetch('/no/such/file'); return r.status"), 404)


class Transport(BackendTest):
    def test_transport_in_the_top_frame_only(self):
        probe = self.start({"windows": [dict(MAIN, app_path="frame.html")]})
        probe.loaded("frame.html")
        probe.js("await new Promise(r => frames[0].document.readyState === 'complete' ? r() :"
                 " document.querySelector('iframe').addEventListener('load', r)); return true")
        facts = probe.js("""
            const t = window.__WEBSHELL_TRANSPORT__;
            const d = Object.getOwnPropertyDescriptor(window, '__WEBSHELL_TRANSPORT__');
            return [Object.isFrozen(t), d.writable, d.configurable, t.windowLabel, t.webviewLabel,
                    window.__probeApi, typeof frames[0].__WEBSHELL_TRANSPORT__];""")
        self.assertEqual(facts, [True, False, False, "main", "main", "after-transport", "undefined"])
        # A message without the transport's secret, in the transport's form
        # (the secret's 64 characters and the body) or any other.
        forged = probe.js("""
            const handler = window.webkit.messageHandlers.webshell;
            const outcomes = [];
            for (const message of ['0'.repeat(64) + '{"cmd":"x"}', {secret: 'guess', body: '{}'}, '']) {
              try { await handler.postMessage(message); outcomes.push('answered'); }
              catch (e) { outcomes.push('refused'); }
            }
            return outcomes;""")
        self.assertEqual(forged, ["refused"] * 3)
        framed = probe.js("""
            try { await frames[0].webkit.messageHandlers.webshell.postMessage('{}'); return 'answered'; }
            catch (e) { return 'refused'; }""")
        self.assertEqual(framed, "refused")
        reply = probe.js("return await window.__WEBSHELL_TRANSPORT__.post('{\"cmd\":\"x\"}')")
        self.assertIsInstance(reply, str)

    def test_messages_over_the_size_limit_are_refused_before_they_are_read(self):
        probe = self.start({"windows": [dict(MAIN, app_path="index.html")]})
        probe.loaded("index.html")
        limit = 4 * 1024 * 1024
        outcome = probe.js("""
            const limit = %d;
            // A body of `size` characters, padded with `pad`.
            const body = (size, pad) => {
              const head = '{"cmd":"x","args":{"pad":"', tail = '"}}';
              return head + pad.repeat(size - head.length - tail.length) + tail;
            };
            const outcome = async (send) => {
              try { return ["answered", JSON.parse(await send()).error]; } catch (e) { return ["refused", e.message]; }
            };
            const transport = window.__WEBSHELL_TRANSPORT__;
            return [
              // Straight to the handler: refused by its length, whatever it holds.
              await outcome(() => window.webkit.messageHandlers.webshell.postMessage("0".repeat(64 + limit + 1))),
              // Through the transport: a body of the limit is read, one more
              // character is refused before it is read, and one within the
              // limit in characters but over it in bytes by the bridge.
              await outcome(() => transport.post(body(limit, "y"))),
              await outcome(() => transport.post(body(limit + 1, "y"))),
              await outcome(() => transport.post(body(limit, "\u00e9"))),
            ];""" % limit)
        too_long = "invalid message: more than %d bytes" % limit
        self.assertEqual(outcome, [["refused", too_long], ["answered", "Command x not found"], ["refused", too_long],
                                   ["answered", "invalid message: %d bytes, at most %d allowed" % (2 * limit - 29, limit)]])

    def test_a_rewritten_document_gets_no_second_transport(self):
        # document.open() makes the engine run the document-start scripts
        # again; the transport's script ends at once in a document that has
        # one, before it touches anything a page script could have replaced.
        probe = self.start({"windows": [dict(MAIN, url=self.http.base + "/tiny")]})
        probe.loaded("/tiny")
        probe.js("""
            window.frozen = [];
            const freeze = Object.freeze;
            Object.freeze = (o) => { window.frozen.push(Object.keys(o).join(",")); return freeze(o); };
            window.before = window.__WEBSHELL_TRANSPORT__;
            document.open(); document.write("<title>again</title><p>again</p>"); document.close();
            return true;""")
        self.assertEqual(probe.js("return [document.title, window.frozen, window.before === window.__WEBSHELL_TRANSPORT__]"),
                         ["again", [], True])

    def test_remote_pages_are_not_local(self):
        probe = self.start({"windows": [dict(MAIN, url=self.http.base + "/tiny")]})
        probe.loaded("/tiny")
        self.assertEqual(probe.js("return typeof window.__WEBSHELL_TRANSPORT__.post"), "function")


class Dialogs(BackendTest):
    def find_dialog(self, title):
        return wait_until(lambda: self.desktop.run(["xdotool", "search", "--name", "^" + title + "$"]).split(),
                          what="dialog " + title)[0]

    def test_message_boxes_from_a_worker_and_from_the_loop(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        # From a worker: Return answers the OK button, Escape closes the box.
        for key, expected in [("Return", True), ("Escape", False)]:
            ident = probe.send("msgbox", thread="spawn", title="confirm-box", message="确认要关闭该应用吗?",
                               ok_label="最小化到系统托盘", cancel_label="关闭应用")
            xid = self.find_dialog("confirm-box")
            self.desktop.run(["xdotool", "windowactivate", "--sync", xid, "key", key])
            self.assertEqual(probe.answer(ident)["value"], expected, key)
            wait_until(lambda: not self.desktop.run(["xdotool", "search", "--name", "^confirm-box$"]).strip(),
                       what="dialog gone")
        # On the loop thread the box runs nested: the loop still answers.
        ident = probe.send("msgbox", thread="loop", title="loop-box", message="on the loop")
        xid = self.find_dialog("loop-box")
        self.assertEqual(probe.value("prop", label="main", name="title"), "Zelqa游戏盒子")
        self.desktop.run(["xdotool", "windowactivate", "--sync", xid, "key", "Return"])
        self.assertTrue(probe.answer(ident)["value"])


class Processes(BackendTest):
    def test_url_opener_and_launch_get_their_arguments_as_items(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        record = os.path.join(folder, "calls")
        recorder = f"#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >> {record}\nprintf '%s\\n' --- >> {record}\n"
        for name in ("xdg-open", "recorder"):
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write(recorder)
            os.chmod(path, 0o755)
        env = dict(self.desktop.env, PATH=folder + os.pathsep + os.environ["PATH"])
        probe = self.start({"windows": [MAIN]}, env=env)
        url = "https://example.com/a b?x=1&y=$(touch pwned);echo"
        probe.value("open_url", url=url)
        self.assertFalse(probe.call("open_url", url="--help")["ok"])
        probe.value("launch", program=os.path.join(folder, "recorder"), args=["one two", "three;four"])
        # The opener starts on a launcher thread: the two calls may come in either order.
        def recorded():
            text = open(record).read() if os.path.exists(record) else ""
            return text.count("---") == 2 and text
        calls = wait_until(recorded, what="recorded calls")
        self.assertEqual(sorted(calls.split("---\n")[:2]), [
            f"{folder}/recorder\none two\nthree;four\n", f"{folder}/xdg-open\n{url}\n"])
        self.assertFalse(os.path.exists("pwned"))


class BrowserKeys(BackendTest):
    def test_history_keys_where_no_global_shortcut_holds_them(self):
        # The program grabs Alt + right arrow for the whole desktop; where
        # nothing does, the web view's own Alt + right arrow goes forward.
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        since = len(probe.events)
        probe.value("navigate", label="main", url="webshell://localhost/other.html")
        probe.loaded("other.html", since=since)
        xid = str(probe.value("xid", label="main"))
        for key, page in [("alt+Left", "index.html"), ("alt+Right", "other.html")]:
            since = len(probe.events)
            self.desktop.run(["xdotool", "windowactivate", "--sync", xid, "key", key])
            probe.loaded(page, since=since)


class ExitCodes(BackendTest):
    def test_system_quit_ends_with_zero(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        probe.proc.send_signal(signal.SIGTERM)
        self.assertEqual(probe.wait_exit(), 0)

    def test_exit_code_after_earlier_operations(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        probe.value("create", window={"label": "kid", "app_path": "other.html", "parent": "main"})
        probe.send("batch", items=[{"cmd": "op", "label": "main", "op": "SetTitle", "text": "before exit"},
                                   {"cmd": "exit", "code": 7},
                                   {"cmd": "op", "label": "main", "op": "SetTitle", "text": "too late"}])
        self.assertEqual(probe.wait_exit(), 7)
        destroyed = sorted(e["label"] for e in probe.events if e.get("event") == "destroyed")
        self.assertEqual(destroyed, ["kid", "main"], "the clean-up destroys every window")

    def test_start_up_failures_end_with_101(self):
        no_display = {k: v for k, v in self.desktop.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        cases = [
            ("no display", {"windows": [MAIN]}, no_display, "display"),
            ("start-up hook", {"windows": [MAIN], "setup_error": "tray went missing"}, None, "tray went missing"),
            ("window", {"windows": [dict(MAIN, label="no good")]}, None, "failed to create the window"),
        ]
        for name, options, env, message in cases:
            with self.subTest(name):
                probe = self.start(options, env=env, ready=False)
                self.assertEqual(probe.wait_exit(), 101)
                wait_until(lambda: message in "".join(probe.stderr), what="message " + message)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--keys", default="")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
