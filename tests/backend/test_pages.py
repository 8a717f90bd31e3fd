#!/usr/bin/env python3
"""Pages in the GTK backend's web views through runtime_probe under Xvfb:
the Started scripts before DOMContentLoaded on every kind of load, TLS with
the test authority, the embedded files of the local origin, the page
transport (top frame only, forged and oversized messages, rewritten
documents) and the history keys. Fixture pages come from a small server on
127.0.0.1 (plain HTTP, and HTTPS with the test keys when the build has them)."""

import http.server
import os
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from backend.cases import RuntimeProbeTest, main  # noqa: E402
from backend.probes import MAIN  # noqa: E402
from support.wait import wait_for  # noqa: E402

TEST_KEYS = os.environ.get("ZELQA_TEST_KEYS", "")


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


class PageTest(RuntimeProbeTest):
    """Runtime probe tests with the fixture pages' servers."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.http = Server()
        keys = TEST_KEYS if TEST_KEYS and os.path.exists(os.path.join(TEST_KEYS, "server.pem")) else None
        cls.https = Server(keys) if keys else None

    @classmethod
    def tearDownClass(cls):
        cls.http.stop()
        if cls.https:
            cls.https.stop()
        super().tearDownClass()


class PageLoads(PageTest):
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
        wait_for(lambda: any(e.get("phase") == "finished" for e in probe.events[count:]), what="back")
        phases = [e["phase"] for e in probe.events[count:] if e.get("event") == "load"]
        self.assertEqual(phases, ["started", "finished"])

    def test_slow_page_over_tls_with_the_test_authority(self):
        if not self.https:
            self.skipTest("no test certificate in this build")
        probe = self.start({"windows": [dict(MAIN, url=self.https.base + "/slow")]})
        probe.loaded("/slow")
        self.assertEqual(probe.js("return [document.title, window.__probe.dcl]"), ["Slow", True])
        self.assertTrue(probe.js("return window.isSecureContext"))


class LocalOrigin(RuntimeProbeTest):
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


class Transport(PageTest):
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


class BrowserKeys(RuntimeProbeTest):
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
            self.desktop.tool("xdotool", "windowactivate", "--sync", xid, "key", key)
            probe.loaded(page, since=since)


if __name__ == "__main__":
    main()
