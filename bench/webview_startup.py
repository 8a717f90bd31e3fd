#!/usr/bin/env python3
"""Start-up time and memory of the GTK shell against a bare web-view window.

Runs, alternately and in one X server (Xvfb with openbox), the shell (the
backend's probe program, or a program that prints the probe's load events)
and bench/webview_baseline on the same small page from a local server, and
measures for each run:
  - the time from starting the process to the main page's load being finished;
  - the proportional set size (PSS) of the whole process tree (the UI process
    and its WebKit processes) once the page has loaded and the tree is quiet.
Prints the medians and the ratios ours / baseline.

  python3 bench/webview_startup.py --ours build/dev/tests/gtk/gtk_probe \
      --baseline build/dev/bench/webview_baseline [--runs 7]
"""
import argparse
import http.server
import json
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "gtk"))
from test_backend import Desktop  # noqa: E402  (Xvfb with openbox)

PAGE = ("<!doctype html><html><head><meta charset='utf-8'><title>Bench</title></head>"
        "<body><h1>Bench page</h1>" + "<p>Lorem ipsum dolor sit amet.</p>" * 50 + "</body></html>").encode()


class Page(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)


def tree(pid):
    """The pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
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
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def settled_pss(pid, timeout=10.0):
    """PSS of the tree once it no longer grows by more than 1 % in 0.5 s."""
    deadline = time.monotonic() + timeout
    last = pss_kib(tree(pid))
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = pss_kib(tree(pid))
        if abs(now - last) <= 0.01 * last:
            return now
        last = now
    return last


def run_once(argv, env, finished):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stdin=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    elapsed = None
    for line in proc.stdout:
        if finished(line):
            elapsed = time.monotonic() - start
            break
    if elapsed is None:
        raise RuntimeError(f"{argv[0]} ended before the page loaded")
    memory = settled_pss(proc.pid)
    proc.kill()
    proc.wait()
    return elapsed, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/page"
    desktop = Desktop()
    try:
        options = {"windows": [{"label": "main", "url": url, "title": "Bench", "width": 1250, "height": 820,
                                "center": True, "theme": "dark"}], "icon": True}
        ours = ([args.ours, json.dumps(options)],
                lambda line: '"phase":"finished"' in line)
        baseline = ([args.baseline, url], lambda line: line.strip() == "finished")
        results = {"ours": [], "baseline": []}
        run_once(*[baseline[0], desktop.env, baseline[1]])  # warm the caches once
        for _ in range(args.runs):
            for name, (argv, finished) in (("ours", ours), ("baseline", baseline)):
                results[name].append(run_once(argv, desktop.env, finished))
    finally:
        desktop.stop()
        server.shutdown()

    def median(name, index):
        return statistics.median(r[index] for r in results[name])

    t_ours, t_base = median("ours", 0), median("baseline", 0)
    m_ours, m_base = median("ours", 1), median("baseline", 1)
    print(f"runs each: {args.runs}")
    print(f"start-up to Finished  ours {t_ours * 1000:.0f} ms  baseline {t_base * 1000:.0f} ms  "
          f"ratio {t_ours / t_base:.3f} (target <= 1.05)")
    print(f"PSS of the tree       ours {m_ours / 1024:.1f} MiB  baseline {m_base / 1024:.1f} MiB  "
          f"ratio {m_ours / m_base:.3f} (target <= 1.03)")


if __name__ == "__main__":
    main()
