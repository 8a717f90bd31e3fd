#!/usr/bin/env python3
"""What a page can start is bounded and never stalls the client: a flood of
URL-opener calls from one page, and a page that opens window after window —
the real program under Xvfb, with the recording stand-in for the desktop's
URL opener."""

import json
import math
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e.cases import ClientTestCase, main  # noqa: E402
from e2e.settings import PORTAL_HOST, PORTAL_ORIGIN  # noqa: E402
from support.wait import wait_for  # noqa: E402

# What a page is told beyond its share of opener launches.
TOO_FAST = "Too many links opened from this window: at most 5 at once, then one a second"
TOO_MANY_OPENING = "Too many links still opening from this window: at most 4 at a time"
OPENER_REFUSALS = {TOO_FAST, TOO_MANY_OPENING}
WINDOW_CAP = 16
TOO_MANY_WINDOWS = "Too many windows: pages may have at most %d windows open at once" % WINDOW_CAP
NO_HIDDEN_WINDOW = "A web page cannot create a hidden window"

# A generous bound for a page call while the client is under load; an
# answer that is stuck behind the flood takes many seconds.
PROMPT_MS = 5000
FLOOD = 1000

# Sends FLOOD opener calls at once without waiting, tells the fixture server
# that all are sent, then waits for every answer:
# {opened, refusals: {text: n}, ms: from the first call to the last answer}.
OPENER_FLOOD = """
const invoke = window.__WEBSHELL__.core.invoke;
const started = performance.now();
const calls = [];
for (let i = 0; i < %d; i++) {
  calls.push(invoke("plugin:opener|open_url", {url: "https://flood.example/" + i}).then(() => null, (e) => String(e)));
}
await fetch("/__report", {method: "POST", headers: {"Content-Type": "application/json"},
                          body: JSON.stringify({kind: "flood-sent", channel: "main"})});
const outcomes = await Promise.all(calls);
const ms = performance.now() - started;
const refusals = {};
let opened = 0;
for (const outcome of outcomes) {
  if (outcome === null) opened++;
  else refusals[outcome] = (refusals[outcome] || 0) + 1;
}
return {opened: opened, refusals: refusals, ms: ms};
""" % FLOOD

# The round trip of one "greet", in milliseconds, measured in the page.
TIMED_GREET = """
const started = performance.now();
const answer = await window.__WEBSHELL__.core.invoke("greet", {name: "timed"});
return {ms: performance.now() - started, answer: answer};
"""

# Creates web-view windows from the page; each outcome is null (created) or the error text.
CREATE_WINDOWS = """
const WebviewWindow = window.__WEBSHELL__.webviewWindow.WebviewWindow;
const outcomes = [];
for (const [label, options] of %s) {
  const w = new WebviewWindow(label, options);
  outcomes.push(new Promise((resolve) => {
    w.once("created", () => resolve(null));
    w.once("error", (e) => resolve(e.payload));
  }));
}
return await Promise.all(outcomes);
"""


def json_text(value):
    return json.dumps(value, ensure_ascii=False)


def window_specs(labels, **extra):
    specs = [[label, dict({"url": "about:blank", "title": label, "width": 240, "height": 180}, **extra)]
             for label in labels]
    return CREATE_WINDOWS % json_text(specs)


class LimitsCase(ClientTestCase):

    def timed_greet(self, channel):
        result = self.fixtures.run_js(TIMED_GREET, channel, timeout=60)
        self.assertTrue(result["ok"], result)
        self.assertTrue(result["value"]["answer"].startswith("Hello, timed!"), result)
        return result["value"]["ms"]


class OpenerFlood(LimitsCase):

    def test_flood_is_refused_beyond_the_limit_and_the_client_keeps_answering(self):
        client, _, _ = self.start_main()
        # A second window with a page of its own, to call from while "main" floods.
        result = self.fixtures.run_js(CREATE_WINDOWS % json_text(
            [["other", {"url": PORTAL_ORIGIN + "/probe?title=other", "title": "other", "width": 400, "height": 300}]]))
        self.assertEqual(result["value"], [None], result)
        self.fixtures.wait_load("other", self.since)

        since = self.fixtures.mark()
        job = self.fixtures.queue(OPENER_FLOOD)
        self.fixtures.wait_report(since, kind="flood-sent", timeout=60)
        # Sent behind every call of the flood: answered promptly all the same.
        self.assertLess(self.timed_greet("other"), PROMPT_MS)

        flood = self.fixtures.wait_report(since, kind="result", id=job, timeout=120)
        self.assertTrue(flood["ok"], flood)
        opened, refusals = flood["value"]["opened"], flood["value"]["refusals"]
        # The first calls pass (a person's clicks), the rest is refused with a
        # reason: at most the burst, and one more for every second the flood took.
        self.assertGreaterEqual(opened, 1, flood)
        self.assertLessEqual(opened, 5 + math.ceil(flood["value"]["ms"] / 1000), flood)
        self.assertEqual(set(refusals) - OPENER_REFUSALS, set(), flood)
        self.assertEqual(opened + sum(refusals.values()), FLOOD)

        # Only the admitted calls started the opener.
        wait_for(lambda: len(client.opened_urls()) == opened, 20, what="%d opener calls" % opened)
        time.sleep(1)
        flooded = client.opened_urls()
        self.assertEqual(len(flooded), opened)
        self.assertTrue(all(len(call) == 1 and call[0].startswith("https://flood.example/") for call in flooded),
                        flooded)

        # The tray's own launches do not count against the pages.
        self.open_tray_menu(client)
        self.desktop.tool("xdotool", "key", "Down", "Return")  # "Morvex官网"
        wait_for(lambda: len(client.opened_urls()) == opened + 1, 10, what="the tray's launch")
        self.assertEqual(client.opened_urls()[-1], ["https://%s/" % PORTAL_HOST])

        # A moment later the page may open a link again.
        time.sleep(1.5)
        again = self.fixtures.invoke("plugin:opener|open_url", {"url": "https://flood.example/later"})
        self.assertEqual((again["ok"], again.get("value")), (True, None), again)
        wait_for(lambda: client.opened_urls()[-1] == ["https://flood.example/later"], 10, what="the later link")


class PageWindows(LimitsCase):

    def test_pages_have_a_bounded_number_of_windows(self):
        client, main_window, _ = self.start_main()
        # A web page gets no hidden window.
        result = self.fixtures.run_js(window_specs(["hidden"], visible=False))
        self.assertEqual(result["value"], [NO_HIDDEN_WINDOW], result)

        labels = ["many%d" % i for i in range(40)]
        result = self.fixtures.run_js(window_specs(labels), timeout=120)
        self.assertTrue(result["ok"], result)
        outcomes = result["value"]
        self.assertEqual(outcomes, [None] * WINDOW_CAP + [TOO_MANY_WINDOWS] * (40 - WINDOW_CAP))
        windows = wait_for(lambda: len(client.windows()) == WINDOW_CAP + 1 and client.windows(), 60,
                           what="%d windows of the client" % (WINDOW_CAP + 1))
        time.sleep(1)
        self.assertEqual(len(client.windows()), WINDOW_CAP + 1)
        labels_now = self.fixtures.invoke("plugin:window|get_all_windows")["value"]
        self.assertEqual(sorted(labels_now), sorted(["main"] + labels[:WINDOW_CAP]))
        # The client still answers, and a window that closes makes room for another.
        self.assertLess(self.timed_greet("main"), PROMPT_MS)
        closed = next(w for w in windows if w != main_window)
        self.desktop.tool("wmctrl", "-i", "-c", hex(closed))
        wait_for(lambda: closed not in client.windows(), 15, what="the window to close")
        result = self.fixtures.run_js(window_specs(["late", "later"]))
        self.assertEqual(result["value"], [None, TOO_MANY_WINDOWS], result)


if __name__ == "__main__":
    main()
