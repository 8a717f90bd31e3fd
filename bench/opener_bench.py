#!/usr/bin/env python3
"""What starting the desktop's URL opener costs the event loop.

    python3 bench/opener_bench.py BUILD_DIR [--calls 300] [--runs 5]

BUILD_DIR is a build with the GTK backend in which tests/backend/runtime_probe
is built. Not part of ctest: run it by hand on a quiet machine. The probe runs
on an Xvfb desktop of its own (tests/support/desktop.py), with a stand-in
`xdg-open` (a shell script that ends at once) first in PATH. Each run sends
CALLS commands to be carried out on the loop thread, all at once, and times
them until the last is answered: first a read-only window fact ("title"), the
baseline, then "open_url" (the backend's open_in_browser, as the tray and the
pages' link commands use it). Prints the time per call of each, the medians
and the ratio open_url / window fact. The opener is started off the loop
thread, so the ratio stays near 1; a fork of the client on the loop thread
costs tens of milliseconds per call.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
from support.desktop import Desktop  # noqa: E402


def timed(probe, calls, cmd, fields):
    """Milliseconds per call of `cmd` with fields(i), CALLS sent at once."""
    started = time.monotonic()
    ids = [probe.send(cmd, thread="loop", **fields(i)) for i in range(calls)]
    for ident in ids:
        reply = probe.answer(ident, timeout=600)
        if not reply["ok"]:
            raise RuntimeError("%s failed: %s" % (cmd, reply["error"]))
    return (time.monotonic() - started) * 1000 / calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--calls", type=int, default=300)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    # The probes' settings are read when they are imported.
    os.environ["ZELQA_PROBE_DIR"] = os.path.join(os.path.abspath(args.build_dir), "tests", "backend")
    from backend.probes import MAIN, RuntimeProbe

    folder = tempfile.mkdtemp(prefix="opener-bench-")
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(opener, 0o755)
    desktop = Desktop("opener-bench.desktop", folder).start(tray=False)
    probe = None
    try:
        env = desktop.env(NO_AT_BRIDGE="1", XDG_RUNTIME_DIR=folder, PATH=folder + os.pathsep + os.environ["PATH"])
        probe = RuntimeProbe({"windows": [MAIN]}, env)
        probe.wait_event(lambda e: e.get("event") == "setup", what="setup")
        probe.loaded("index.html")
        print("load average: %.2f %.2f %.2f" % os.getloadavg())
        facts, opens = [], []
        for run in range(args.runs):
            facts.append(timed(probe, args.calls, "prop", lambda i: {"label": "main", "name": "title"}))
            opens.append(timed(probe, args.calls, "open_url", lambda i: {"url": "https://example.com/%d" % i}))
            print("run %d: window fact %.3f ms, open_url %.3f ms per call" % (run + 1, facts[-1], opens[-1]))
            time.sleep(1)  # the openers of the run end and are reaped
        fact, opened = statistics.median(facts), statistics.median(opens)
        print("median: window fact %.3f ms, open_url %.3f ms per call; ratio %.2f" % (fact, opened, opened / fact))
        left = subprocess.run(["ps", "-o", "stat=", "--ppid", str(probe.proc.pid)], capture_output=True,
                              text=True).stdout.split()
        print("unreaped openers: %d" % sum(1 for stat in left if stat.startswith("Z")))
    finally:
        if probe:
            probe.stop()
        desktop.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
