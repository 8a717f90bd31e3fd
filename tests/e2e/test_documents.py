#!/usr/bin/env python3
"""Page commands and events belong to the document that sent them, in the
real program: a page that is on its way to another site or to the local
origin keeps its own rights; event listeners go with their page; no remote
frame reaches the local origin. And loads that start every document right:
the start page on its first try, attachments saved as downloads, and the
scripts of error pages and about:blank windows in place before they are
parsed."""

import json
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e.cases import ClientTestCase, main  # noqa: E402
from e2e.settings import MAKER_ORIGIN, PORTAL_ORIGIN, START_PAGE  # noqa: E402
from support.wait import wait_for  # noqa: E402

MAIN_TITLE = "Morvex游戏盒子"
LOCAL_PAGE = "webshell://localhost/index.html"


def refusal(command):
    return "Command %s not allowed by ACL" % command


# Each command of the list in the page, in order: ["ok", value] or ["error", text].
CALLS = """
const calls = %s;
const out = [];
for (const [cmd, args] of calls) {
  try { out.push(["ok", await window.__WEBSHELL__.core.invoke(cmd, args === null ? undefined : args)]); }
  catch (e) { out.push(["error", String(e)]); }
}
return out;
"""

# Opens a window from the page and answers once the shell has created it.
OPEN_WINDOW = """
const w = new window.__WEBSHELL__.webviewWindow.WebviewWindow(%s, %s);
return await new Promise((resolve, reject) => {
  w.once("created", () => resolve("created"));
  w.once("error", (e) => reject(e.payload));
});
"""

# Listens for "news" and keeps what arrives in window.got.
LISTEN_NEWS = """
window.got = [];
await window.__WEBSHELL__.event.listen("news", (e) => window.got.push(e.payload));
return true;
"""


def closed_port():
    """A port on 127.0.0.1 where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DocumentTestCase(ClientTestCase):

    def run_ok(self, js, channel="main", timeout=30.0):
        result = self.fixtures.run_js(js, channel, timeout)
        self.assertTrue(result["ok"], result)
        return result["value"]

    def calls(self, calls, channel="main"):
        return self.run_ok(CALLS % json.dumps(calls), channel)

    def open_window(self, label, options):
        self.assertEqual(self.run_ok(OPEN_WINDOW % (json.dumps(label), json.dumps(options))), "created")

    def title_is_empty(self, window):
        # xprop shows an empty text as nothing after the "=".
        return self.desktop.xprop(window, "_NET_WM_NAME").endswith("=")

    def requested(self, role, path, since):
        return [r for r in self.fixtures.requests(since) if r["role"] == role and r["path"] == path]


class Admission(DocumentTestCase):
    """A page that sends itself elsewhere: while it goes, the web view's
    address already names the next page, and the page still runs."""

    def test_redirect_race_to_the_maker_site(self):
        self.start_main()
        # A page of the maker's site that listens, in a window of its own.
        since = self.fixtures.mark()
        self.open_window("makerwin", {"url": MAKER_ORIGIN + "/probe/listener?probe=makerwin", "title": "listener",
                                      "width": 400, "height": 300})
        self.fixtures.wait_load("makerwin", since)
        self.assertTrue(self.run_ok(LISTEN_NEWS, "makerwin"))

        # The portal page goes to the maker's site through a same-origin
        # redirect, calling commands of the maker's pages (and emitting an
        # event) all the while. The maker's page is held back: the portal
        # page runs on with the web view's address on the maker's site. (Its
        # requests wait meanwhile; its reports, sent to outlive it, go.)
        landing = "/probe/landing"
        self.fixtures.hold(landing, role="maker")
        self.addCleanup(self.fixtures.release, landing, "maker")
        self.fixtures.route("/to-maker", status=302, role="portal", headers={"Location": MAKER_ORIGIN + landing})
        commands = ["plugin:app|version", "plugin:path|resolve", "plugin:updater|check", "plugin:event|emit"]
        calls = [[commands[0], None], [commands[1], {"paths": ["a"]}], [commands[2], {}],
                 [commands[3], {"event": "news", "payload": "portal"}], ["plugin:window|get_all_windows", None]]
        seen = len(self.fixtures.requests())
        since = self.fixtures.mark()
        self.run_ok("""
            const calls = %s;
            let round = 0;
            setInterval(async () => {
              const answers = [];
              for (const [cmd, args] of calls) {
                try { answers.push(["ok", await window.__WEBSHELL__.core.invoke(cmd, args === null ? undefined : args)]); }
                catch (e) { answers.push(["error", String(e)]); }
              }
              window.__probe.report("race", {round: round++, answers: answers});
            }, 200);
            setTimeout(() => { location.href = "/to-maker"; }, 300);
            return true;""" % json.dumps(calls))
        redirected = wait_for(lambda: self.requested("maker", landing, seen), 20,
                              what="the redirect to the maker's page")[0]
        # Rounds made once the web view's address has moved on.
        for _ in range(3):
            race = self.fixtures.wait_report(since, 20, kind="race",
                                             predicate=lambda r: r["time"] > redirected["time"] + 0.5)
            since = race["seq"] + 1
            self.assertEqual(race["href"], START_PAGE)
            self.assertEqual(race["answers"][:4], [["error", refusal(c)] for c in commands])
            # The portal page keeps the rights of a portal page.
            self.assertEqual(race["answers"][4][0], "ok", race)

        # Once the maker's page is the view's document, it has the maker's rights.
        since = self.fixtures.mark()
        self.fixtures.release(landing, "maker")
        self.fixtures.wait_load("main", since, href=MAKER_ORIGIN + landing)
        self.assertEqual(self.calls([["plugin:app|version", None], ["plugin:event|emit",
                                                                    {"event": "news", "payload": "maker"}]]),
                         [["ok", "1.0.6"], ["ok", None]])
        wait_for(lambda: self.run_ok("return window.got", "makerwin"), 10, what="the maker page's event")
        self.assertEqual(self.run_ok("return window.got", "makerwin"), ["maker"])

    def test_redirect_race_to_the_local_origin(self):
        client, window, _ = self.start_main()
        self.fixtures.route("/to-local", status=302, role="portal", headers={"Location": LOCAL_PAGE})
        # The page calls a command of the local origin's pages, one call after
        # another, while it sends itself there.
        outcome = self.run_ok("""
            window.stays = true;
            const answers = new Set();
            let going = true;
            const calling = (async () => {
              while (going) {
                try { answers.add("ok " + await window.__WEBSHELL__.core.invoke("plugin:app|version")); }
                catch (e) { answers.add(String(e)); }
              }
            })();
            location.href = "/to-local";
            await new Promise((r) => setTimeout(r, 2000));
            going = false;
            await calling;
            return {answers: [...answers], stays: window.stays === true, href: location.href};""")
        self.assertEqual(outcome, {"answers": [refusal("plugin:app|version")], "stays": True, "href": START_PAGE})
        self.assertEqual(client.windows(), [window])

    def test_no_remote_frame_reaches_the_local_origin(self):
        self.start_main()
        self.fixtures.route("/frame-to-local", status=302, role="portal", headers={"Location": LOCAL_PAGE})
        self.run_ok("window.stays = true; return true;")
        # Each way a remote page could send a frame there; the frame keeps its
        # empty document, the page its own.
        cases = [
            ("a frame by its address", 'frame.src = "%s";' % LOCAL_PAGE),
            ("a frame by a redirect", 'frame.src = "/frame-to-local";'),
            ("a frame by a link", 'const a = document.createElement("a"); a.href = "%s"; a.target = "f";'
                                  'document.body.appendChild(a); a.click();' % LOCAL_PAGE),
            ("the page by its address", 'location.href = "%s";' % LOCAL_PAGE),
        ]
        for name, how in cases:
            with self.subTest(name):
                outcome = self.run_ok("""
                    const frame = document.createElement("iframe");
                    frame.name = "f";
                    document.body.appendChild(frame);
                    %s
                    await new Promise((r) => setTimeout(r, 1500));
                    let inFrame = null;
                    try { inFrame = frame.contentDocument && frame.contentDocument.URL; } catch (e) {}
                    frame.remove();
                    return [inFrame, window.stays === true, location.href];""" % how)
                self.assertEqual(outcome, ["about:blank", True, START_PAGE])


class DocumentEvents(DocumentTestCase):
    """Listeners live as long as the document that registered them."""

    def test_a_listener_goes_with_its_page(self):
        self.start_main()
        self.fixtures.navigate(MAKER_ORIGIN + "/probe/first")
        self.assertTrue(self.run_ok(LISTEN_NEWS))
        # A page of another site takes over the window and waits for what
        # was meant for the maker's page (the first handler ids of a page).
        self.fixtures.navigate(PORTAL_ORIGIN + "/probe/other")
        self.run_ok("""
            window.caught = [];
            for (let id = 0; id < 8; id++) Object.prototype[id] = (e) => window.caught.push(e.payload);
            return true;""")
        # The maker's site emits from another window, which hears its own event.
        since = self.fixtures.mark()
        self.open_window("emitter", {"url": MAKER_ORIGIN + "/probe/emitter?probe=emitter", "title": "emitter"})
        self.fixtures.wait_load("emitter", since)
        self.assertTrue(self.run_ok(LISTEN_NEWS, "emitter"))
        self.assertEqual(self.calls([["plugin:event|emit", {"event": "news", "payload": "for the maker"}]],
                                    "emitter"), [["ok", None]])
        wait_for(lambda: self.run_ok("return window.got", "emitter"), 10, what="the emitter's own event")
        self.assertEqual(self.run_ok("return window.caught"), [])

    def test_a_full_page_does_not_stop_the_next_from_listening(self):
        self.start_main()
        self.fixtures.navigate(MAKER_ORIGIN + "/probe/many")
        outcome = self.run_ok("""
            const event = window.__WEBSHELL__.event;
            const all = [];
            for (let i = 0; i < 4096; i++) all.push(event.listen("tick", () => {}));
            await Promise.all(all);
            try { await event.listen("tick", () => {}); return "admitted"; } catch (e) { return String(e); }""")
        self.assertEqual(outcome, "too many event listeners")
        self.fixtures.navigate(MAKER_ORIGIN + "/probe/next")
        self.assertTrue(self.run_ok(LISTEN_NEWS))


class Loads(DocumentTestCase):
    """Loads that start every document right."""

    def test_start_page_loads_on_the_first_try(self):
        failed = len(self.fixtures.get_json("/__tls_failures"))
        seen = len(self.fixtures.requests())
        client, window, load = self.start_main()
        requests = self.requested("portal", "/pc.php", seen)
        self.assertEqual(len(requests), 1)
        # No handshake with the portal failed before the start page was asked for.
        self.assertEqual([f for f in self.fixtures.get_json("/__tls_failures?since=%d" % failed)
                          if f["role"] == "portal" and f["time"] <= requests[0]["time"]], [])
        self.desktop.wait_title(window, MAIN_TITLE)

    def test_an_attachment_is_saved_and_not_shown(self):
        client, window, load = self.start_main()
        downloads = os.path.join(client.home, "Downloads")
        self.fixtures.route("/files/report", "第一份\n", role="portal", content_type="text/plain; charset=utf-8",
                            headers={"Content-Disposition": 'attachment; filename="../../report.txt"'})
        self.assertEqual(self.calls([["plugin:window|set_title", {"label": "main", "value": "before"}]]),
                         [["ok", None]])
        for n, name in enumerate(["report.txt", "report (1).txt"]):
            with self.subTest(name):
                self.run_ok('setTimeout(() => { location.href = "/files/report"; }, 0); return true;')
                path = os.path.join(downloads, name)
                wait_for(lambda: os.path.exists(path) and open(path, "rb").read() == "第一份\n".encode(), 20,
                         what="the download in %s" % path)
                self.assertEqual(sorted(os.listdir(downloads)), ["report (1).txt", "report.txt"][1 - n:])
        # The page is still the one that asked, and no page load was reported:
        # the title it set stays.
        self.assertEqual(self.run_ok("return location.href"), START_PAGE)
        self.assertEqual(self.fixtures.latest_load("main")["instance"], load["instance"])
        self.assertEqual(self.desktop.title(window), "before")

    def test_a_page_has_a_few_downloads_at_a_time(self):
        client, window, load = self.start_main()
        downloads = os.path.join(client.home, "Downloads")
        self.fixtures.route("/files/big", "x" * 4096, role="portal", content_type="application/octet-stream",
                            headers={"Content-Disposition": 'attachment; filename="big.bin"'})

        def batch(count):
            # Downloads from frames, each body arriving over two seconds.
            self.run_ok("""
                for (let i = 0; i < %d; i++) {
                  const frame = document.createElement("iframe");
                  frame.src = "/slow/files/big?seconds=2&n=" + Math.random();
                  document.body.appendChild(frame);
                }
                return true;""" % count)

        def files():
            names = os.listdir(downloads) if os.path.isdir(downloads) else []
            return {n: os.path.getsize(os.path.join(downloads, n)) for n in names}

        def settle(count, seen):
            # Every answer sent (or broken off by a cancelled download), and
            # every download that went ahead written out whole.
            wait_for(lambda: len([r for r in self.requested("portal", "/slow/files/big", seen) if "ended" in r])
                     == count, 30, what="%d answers" % count)
            wait_for(lambda: all(size == 4096 for size in files().values()), 30, what="whole files")

        # Four at a time: the fifth is cancelled. Eight a minute: of a second
        # batch four more, and then none.
        for expected in (4, 8):
            seen = len(self.fixtures.requests())
            batch(5)
            settle(5, seen)
            self.assertEqual(len(files()), expected)
        seen = len(self.fixtures.requests())
        batch(1)
        settle(1, seen)
        self.assertEqual(len(files()), 8)
        self.assertEqual(self.run_ok("return location.href"), START_PAGE)

    def test_pages_without_a_response_get_their_scripts_first(self):
        client, main_window, _ = self.start_main()
        wait_for(lambda: self.run_ok('return !/native code/.test(String(window.open));'), 20,
                 what="the window.open replacement")
        # A child window takes the title of its page: an empty one for an
        # about:blank page and for an error page.
        cases = [("blank", "about:blank"), ("gone", "https://127.0.0.1:%d/nothing" % closed_port())]
        for label, url in cases:
            with self.subTest(label):
                before = client.windows()
                outcome = self.run_ok("""
                    const w = window.open(%s, %s);
                    return await new Promise((resolve) => {
                      w.once("created", () => resolve("created"));
                      w.once("error", (e) => resolve(e.payload));
                    });""" % (json.dumps(url), json.dumps(label)))
                self.assertEqual(outcome, "created")
                window = wait_for(lambda: [w for w in client.windows() if w not in before], 20,
                                  what="the window %s" % label)[0]
                wait_for(lambda: self.title_is_empty(window), 15, what="the empty title of %s" % label)


if __name__ == "__main__":
    main()
