#!/usr/bin/env python3
"""The client against a bare WebKitGTK window: start-up, memory, page commands.

    python3 bench/webview_bench.py BUILD_DIR [--runs 7] [--only startup|bridge]

BUILD_DIR is a test build (-DZELQA_TEST_BUILD=ON) in which the program
(src/zelqa) and bench/webview_baseline are built. Not part of ctest: run it by
hand, on a machine as quiet as can be had; the load average is printed with
the figures. Both programs run alternately, one at a time, on one Xvfb desktop
with openbox and a tray host (tests/support/desktop.py), each with a fresh home,
against the fixture servers on the build's compiled-in ports, where the
portal's start page /pc.php is the fixture page with a benchmark script in
place of the test probe. The baseline gets that same URL, the test
certificate authority and the fixture servers' certificate, and trusts that
certificate before the first load, as the test build does (so both load the
page as a production build would). The page is alike for both; only the
program differs.

startup   For each run: the time from starting the process to the page's
          "load" event (Date.now() in the page, which reports it to the
          fixture server), i.e. the main page's load being finished; then the
          proportional set size (PSS, /proc/<pid>/smaps_rollup) of the whole
          process tree (the UI process and its WebKit processes) once it has
          settled.
bridge    The page awaits, in sequence, batches of page-to-native calls timed
          with performance.now(): in the client
          __WEBSHELL__.core.invoke("plugin:window|get_all_windows") through the
          bridge and its admission; in the baseline a bare postMessage to a
          script message handler that answers at once. Each run reports the
          median time per call over its batches.

Prints the per-run values, the medians and the ratios client / baseline.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
from support.desktop import Desktop  # noqa: E402

TARGETS = {"startup": 1.05, "memory": 1.03, "bridge": 1.15}


def cache_values(build_dir):
    values = {}
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(("#", "//")) or "=" not in line or ":" not in line.split("=", 1)[0]:
                continue
            key, value = line.rstrip("\n").split("=", 1)
            values[key.split(":", 1)[0]] = value
    return values


def prepare_harness(build_dir):
    """Imports the end-to-end tests' settings for this build (read from the
    environment when they are imported) and returns them."""
    cache = cache_values(build_dir)
    if cache.get("ZELQA_TEST_BUILD", "OFF").upper() not in ("ON", "TRUE", "1", "YES"):
        sys.exit("%s is not a test build (configure it with -DZELQA_TEST_BUILD=ON)" % build_dir)
    os.environ.update({
        "ZELQA_BUILD_DIR": build_dir,
        "ZELQA_SOURCE_DIR": SOURCE_DIR,
        "ZELQA_PROGRAM": os.path.join(build_dir, "src", "zelqa"),
        "ZELQA_TEST_KEYS": os.path.join(build_dir, "test-keys"),
        "ZELQA_PORTAL_HOST": cache["PORTAL_HOST"],
        "ZELQA_MAKER_SITE_HOST": cache["MAKER_SITE_HOST"],
        "ZELQA_SIGN_IN_CALLBACK_HOST": cache["SIGN_IN_CALLBACK_HOST"],
        "ZELQA_RELEASE_HOST": cache["RELEASE_HOST"],
        "ZELQA_H5_PORT": cache.get("ZELQA_H5_PORT", "18445"),
    })
    from e2e import settings
    return settings


# ------------------------------------------------------------------ page ----

# Replaces the fixture page's probe: reports the load event, then (bridge
# mode) times page-to-native calls.
BENCH_SCRIPT = """<script>
(function () {
  "use strict";
  var config = %(config)s;
  function report(data) {
    return fetch("/__report", { method: "POST", headers: { "Content-Type": "application/json" },
                                body: JSON.stringify(data), keepalive: true });
  }
  // Bridge mode: after a warm-up the page times one batch of sequential
  // calls for every turn that the driver gives it (a job of the fixture
  // server's queue on the channel "bridge" or "raw"), so that both programs'
  // batches alternate closely in time.
  async function takeTurns() {
    var api = window.__WEBSHELL__;
    var via = api ? "bridge" : "raw";
    var call;
    if (api) {
      call = function () { return api.core.invoke("plugin:window|get_all_windows"); };
    } else {
      var handler = window.webkit.messageHandlers.bench;
      var body = JSON.stringify({ cmd: "plugin:window|get_all_windows" });
      call = function () { return handler.postMessage(body); };
    }
    try {
      var first = await call();
      for (var i = 0; i < config.warmup; i++) await call();
      await report({ kind: "bench-ready", via: via, first: first });
      for (;;) {
        var response = await fetch("/__next?channel=" + via + "&instance=", { cache: "no-store" });
        if (response.status === 204) continue;
        if (response.status !== 200) throw new Error("the turn queue answered " + response.status);
        var turn = await response.json();
        if (turn.js === "stop") return;
        var t0 = performance.now();
        for (var j = 0; j < config.calls; j++) await call();
        var perCallUs = (performance.now() - t0) * 1000 / config.calls;
        await report({ kind: "bench-batch", via: via, turn: turn.id, perCallUs: perCallUs });
      }
    } catch (e) {
      report({ kind: "bench-error", via: via, error: String(e && e.message || e) });
    }
  }
  addEventListener("load", function () {
    var at = Date.now();
    report({ kind: "bench-load", at: at, hasApi: !!window.__WEBSHELL__ });
    if (config.mode === "bridge") setTimeout(takeTurns, 0);
  });
})();
</script>"""

PROBE_TAG = '<script src="/__probe.js"></script>'


def bench_page(settings, config):
    with open(os.path.join(SOURCE_DIR, "tests", "fixtures", "portal", "portal", "pc.php"), encoding="utf-8") as f:
        page = f.read()
    if PROBE_TAG not in page:
        raise RuntimeError("the fixture start page no longer loads the probe as %s" % PROBE_TAG)
    page = page.replace(PROBE_TAG, BENCH_SCRIPT % {"config": json.dumps(config)})
    origins = {"PORTAL": settings.PORTAL_ORIGIN, "MAKER": settings.MAKER_ORIGIN, "H5": settings.H5_ORIGIN,
               "RELEASE": "https://" + settings.RELEASE_HOST}
    for name, origin in origins.items():
        page = page.replace("{{%s_ORIGIN}}" % name, origin)
    return page


# --------------------------------------------------------------- memory ----

def process_tree(pid):
    """The pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def settled_pss(pid, timeout=15.0, window=1.0):
    """PSS of the tree once it has moved by less than 0.5 % over `window`
    seconds (sampled every 0.25 s)."""
    deadline = time.monotonic() + timeout
    samples = []
    while True:
        samples.append((time.monotonic(), pss_kib(process_tree(pid))))
        recent = [v for t, v in samples if t >= samples[-1][0] - window]
        if samples[-1][0] - samples[0][0] >= window and max(recent) - min(recent) <= 0.005 * max(recent):
            return samples[-1][1]
        if time.monotonic() >= deadline:
            return samples[-1][1]
        time.sleep(0.25)


# ------------------------------------------------------------------ runs ----

class Bench:
    def __init__(self, settings, build_dir, desktop, fixtures, homes, bus):
        self.homes = homes
        self.env = {"DBUS_SESSION_BUS_ADDRESS": bus}
        self.desktop = desktop
        self.fixtures = fixtures
        url = settings.START_PAGE
        self.programs = {
            "client": [os.path.join(build_dir, "src", "zelqa")],
            "baseline": [os.path.join(build_dir, "bench", "webview_baseline"), url,
                         os.path.join(settings.TEST_KEYS, "ca.pem"), os.path.join(settings.TEST_KEYS, "server.pem")],
        }
        for argv in self.programs.values():
            if not os.access(argv[0], os.X_OK):
                sys.exit("%s is not built" % argv[0])

    def launch(self, name):
        since = self.fixtures.mark()
        from e2e.client import Client
        client = Client(self.desktop, self.programs[name], name="bench." + name,
                        env=self.env, home=self.homes[name])
        client.start()
        # The wall-clock time of the process start (the page reports in wall time).
        started = time.time() - (time.monotonic() - client.started)
        return client, since, started

    def startup(self, name):
        client, since, started = self.launch(name)
        try:
            load = self.fixtures.wait_report(since, timeout=60, kind="bench-load")
            elapsed = load["at"] / 1000.0 - started
            arrived = load["time"] - started
            memory = settled_pss(client.pid)
            if os.environ.get("BENCH_DEBUG"):
                tree = process_tree(client.pid)
                print(name, "%.0f ms" % (elapsed * 1000), [(open("/proc/%d/comm" % p).read().strip(), pss_kib([p]) // 1024) for p in tree], flush=True)
            if not client.running():
                raise RuntimeError("%s ended early: %s" % (name, client.errors()[-2000:]))
            return {"startup": elapsed, "arrived": arrived, "memory": memory, "hasApi": load["hasApi"]}
        finally:
            client.stop()

    def bridge(self, batches):
        """Both programs at once, their pages taking turns: one batch of the
        client, one of the baseline (who goes first alternates), so that each
        pair of batches meets the same state of the machine. Returns the time
        per call of every batch, by program, and the client's first answer."""
        channels = {"client": "bridge", "baseline": "raw"}
        running = []
        first = None
        try:
            for name in ("baseline", "client"):
                client, since, _ = self.launch(name)
                running.append(client)
                ready = self.wait_page(since, lambda r: r.get("kind") == "bench-ready")
                if name == "client":
                    first = ready["first"]
            times = {"client": [], "baseline": []}
            for turn in range(batches):
                for name in ("client", "baseline") if turn % 2 == 0 else ("baseline", "client"):
                    since = self.fixtures.mark()
                    job = self.fixtures.queue("turn", channel=channels[name])
                    batch = self.wait_page(since, lambda r: r.get("kind") == "bench-batch" and r.get("turn") == job)
                    times[name].append(batch["perCallUs"])
            for channel in channels.values():
                self.fixtures.queue("stop", channel=channel)
            return times, first
        finally:
            for client in running:
                client.stop()

    def wait_page(self, since, predicate):
        report = self.fixtures.wait_report(since, timeout=120, predicate=lambda r: r.get("kind") == "bench-error"
                                           or predicate(r))
        if report.get("kind") == "bench-error":
            raise RuntimeError("the page's calls failed (%s): %s" % (report.get("via"), report.get("error")))
        return report


MANIFEST_PATH = "/pc/zovevi/Zelqa/latest.json"


def start_fixtures(settings):
    """The fixture servers, the release server in a process of its own: the
    client's update check at start-up must not hold up the page's requests in
    a shared server. It answers that there is no newer version (204)."""
    from e2e.fixture_servers import Fixtures
    releases = Fixtures(name="bench.releases")
    releases.ports = {"release": settings.FIXTURE_PORTS["release"]}
    releases.start()
    fixtures = Fixtures(name="bench.fixtures")
    fixtures.ports = {role: port for role, port in settings.FIXTURE_PORTS.items() if role != "release"}
    try:
        fixtures.start()
        releases.request("POST", "/__route", {"path": MANIFEST_PATH, "status": 204, "body": ""}, role="release")
    except BaseException:
        releases.stop()
        raise
    return fixtures, releases


def alternate(runs, measure):
    """Runs both programs `runs` times each, alternating which goes first."""
    results = {"client": [], "baseline": []}
    measure("baseline")  # warms the file caches, not counted
    measure("client")
    for i in range(runs):
        order = ("client", "baseline") if i % 2 == 0 else ("baseline", "client")
        for name in order:
            results[name].append(measure(name))
    return results


def summary(results, key, unit, scale, target):
    ours = [r[key] for r in results["client"]]
    base = [r[key] for r in results["baseline"]]
    m_ours, m_base = statistics.median(ours), statistics.median(base)
    ratio = m_ours / m_base
    fmt = lambda v: "%.1f" % (v * scale)  # noqa: E731
    print("%-9s client   %s %s  (runs: %s)" % (key, fmt(m_ours), unit, " ".join(fmt(v) for v in ours)))
    print("%-9s baseline %s %s  (runs: %s)" % ("", fmt(m_base), unit, " ".join(fmt(v) for v in base)))
    if target is None:
        print("%-9s ratio    %.3f" % ("", ratio))
    else:
        print("%-9s ratio    %.3f  (target <= %.2f: %s)" % ("", ratio, target, "met" if ratio <= target else "MISSED"))
    return ratio


def load_average():
    return "%.2f %.2f %.2f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=7,
                        help="counted runs of each program for start-up; launches of both for the page calls")
    parser.add_argument("--only", choices=("startup", "bridge"))
    parser.add_argument("--calls", type=int, default=400, help="sequential calls per timed batch (bridge)")
    parser.add_argument("--batches", type=int, default=20, help="timed batches of each program per launch (bridge)")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    settings = prepare_harness(build_dir)

    print("load average at start: %s (%d cores)" % (load_average(), os.cpu_count()))
    desktop = Desktop("bench.desktop", settings.ARTIFACTS).start(tray=True)
    fixtures = releases = bus = None
    # One home per program, kept across its runs: a warm start, as a player's.
    homes = {name: tempfile.mkdtemp(prefix="zelqa-bench-%s-" % name) for name in ("client", "baseline")}
    try:
        # A session bus for the desktop, as a desktop session has one. Without
        # it every process of both programs starts a bus of its own
        # (dbus-launch), which costs time and varies more than what is measured.
        from e2e.accessibility import SessionBus
        bus = SessionBus(desktop).start()
        address = bus.address
        fixtures, releases = start_fixtures(settings)
        bench = Bench(settings, build_dir, desktop, fixtures, homes, address)
        if args.only in (None, "startup"):
            fixtures.route("/pc.php", bench_page(settings, {"mode": "startup"}), role="portal")
            results = alternate(args.runs, bench.startup)
            print("== start-up to the main page's load finished, and PSS of the process tree after it")
            summary(results, "startup", "ms", 1000, TARGETS["startup"])
            # The same moment seen by the fixture server (the report's arrival).
            summary(results, "arrived", "ms", 1000, None)
            summary(results, "memory", "MiB", 1 / 1024, TARGETS["memory"])
            print("load average: %s" % load_average())
        if args.only in (None, "bridge"):
            fixtures.route("/pc.php", bench_page(settings, {"mode": "bridge", "warmup": 300, "calls": args.calls}),
                           role="portal")
            times = {"client": [], "baseline": []}
            ratios = []
            for _ in range(args.runs):
                run, first = bench.bridge(args.batches)
                for name in times:
                    times[name].extend(run[name])
                ratios.extend(c / b for c, b in zip(run["client"], run["baseline"]))
                print("run: client %.1f us, baseline %.1f us per call (medians of %d batches)"
                      % (statistics.median(run["client"]), statistics.median(run["baseline"]), args.batches),
                      flush=True)
            print("== page command round trip, per call (%d runs of %d turns of %d sequential calls each)"
                  % (args.runs, args.batches, args.calls))
            print("client's answer: %s" % json.dumps(first))
            m_client, m_base = statistics.median(times["client"]), statistics.median(times["baseline"])
            print("bridge    client   %.1f us   baseline %.1f us   ratio of medians %.3f" % (m_client, m_base,
                                                                                           m_client / m_base))
            paired = statistics.median(ratios)
            print("          median of the paired turns' ratios %.3f  (target <= %.2f: %s)"
                  % (paired, TARGETS["bridge"], "met" if paired <= TARGETS["bridge"] else "MISSED"))
            print("load average: %s" % load_average())
    finally:
        for servers in (fixtures, releases):
            if servers is not None and servers.proc is not None:
                servers.stop()
        if bus is not None:
            bus.stop()
        desktop.stop()
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
