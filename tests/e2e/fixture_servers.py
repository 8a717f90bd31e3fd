"""The fixture portal servers' client (tests/fixtures/portal_server.py): the
servers started for a test class, and their control paths: the reports the
fixture pages send (loads, probe results), the probe jobs that run scripts in
the client's pages, request counts, held requests and routes a test serves."""

import base64
import json
import os
import select
import ssl
import subprocess
import sys
import time
import urllib.error
import urllib.request

from e2e.settings import FIXTURE_PORTS, PORTAL_SERVER, SIGN_IN_CALLBACK_HOST, TEST_KEYS, artifact_path
from support.processes import start_process, stop_process
from support.wait import WaitTimeout


class Fixtures:
    """The fixture portal servers (tests/fixtures/portal_server.py)."""

    def __init__(self, extra_ports=None, time_limit=1800, name="fixtures", wait_ports=600):
        # A role given the port None is not served (a test serves it itself).
        ports = dict(FIXTURE_PORTS)
        ports.update(extra_ports or {})
        self.ports = {role: port for role, port in ports.items() if port is not None}
        self.time_limit = time_limit
        # The ports are compiled into the program: a parallel run elsewhere
        # on this machine (another work tree, the demo) is waited for.
        self.wait_ports = wait_ports
        self.name = name
        self.proc = None
        self.cache = []
        self.tls = ssl.create_default_context(cafile=os.path.join(TEST_KEYS, "ca.pem"))

    def start(self):
        if not os.path.isfile(os.path.join(TEST_KEYS, "server.pem")):
            raise RuntimeError("no test keys in %s (configure with -DZELQA_TEST_BUILD=ON)" % TEST_KEYS)
        argv = [sys.executable, PORTAL_SERVER, "--keys", TEST_KEYS, "--parent-pid", str(os.getpid()),
                "--time-limit", str(self.time_limit), "--wait-ports", str(self.wait_ports)]
        for role, port in self.ports.items():
            argv += ["--port", "%s=%d" % (role, port)]
        self.log = open(artifact_path(self.name + ".log"), "ab")
        self.proc = start_process(argv, stdout=subprocess.PIPE, stderr=self.log)
        ready = select.select([self.proc.stdout], [], [], self.wait_ports + 30)[0]
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("READY"):
            code = stop_process(self.proc)
            self.proc.stdout.close()
            self.log.close()
            raise RuntimeError("fixture servers did not start (exit %r; see %s)" % (code, self.log.name))
        return self

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()
        self.proc = None
        self.log.close()

    # ---- addresses ----
    def origin(self, role):
        host = {"portal": "127.0.0.1", "h5": SIGN_IN_CALLBACK_HOST}.get(role, "localhost")
        return "https://%s:%d" % (host, self.ports[role])

    def url(self, role, path):
        return self.origin(role) + path

    # ---- control requests ----
    def request(self, method, path, body=None, timeout=40.0, role="portal"):
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request("https://127.0.0.1:%d%s" % (self.ports[role], path), data=data,
                                     method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout, context=self.tls) as resp:
                return resp.status, resp.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def get_json(self, path, timeout=40.0):
        status, raw = self.request("GET", path, timeout=timeout)
        return json.loads(raw.decode("utf-8")) if raw else None

    def fetch(self, url, timeout=30.0):
        """(status, body bytes) of any fixture URL, trusting the test CA."""
        try:
            with urllib.request.urlopen(url, timeout=timeout, context=self.tls) as resp:
                return resp.status, resp.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    # ---- reports ----
    def sync(self, wait=0.0):
        got = self.get_json("/__reports?since=%d&wait=%.2f" % (len(self.cache), wait), timeout=wait + 30)
        self.cache.extend(got["reports"])
        return got["reports"]

    def mark(self):
        """The position after every report so far; reports from here on are new."""
        self.sync()
        return len(self.cache)

    def reports(self, since=0, **match):
        self.sync()
        return [r for r in self.cache[since:] if _matches(r, match)]

    def wait_report(self, since=0, timeout=20.0, predicate=None, **match):
        """The first report from `since` on whose fields equal `match` (and
        that satisfies `predicate`)."""
        deadline = time.monotonic() + timeout
        checked = since
        while True:
            while checked < len(self.cache):
                r = self.cache[checked]
                checked += 1
                if _matches(r, match) and (predicate is None or predicate(r)):
                    return r
            left = deadline - time.monotonic()
            if left <= 0:
                raise WaitTimeout("no report %r%s within %.0f s; reports since %d: %s"
                                  % (match, " with predicate" if predicate else "", timeout, since,
                                     json.dumps(self.cache[since:], ensure_ascii=False)[-3000:]))
            self.sync(wait=min(left, 5.0))

    def wait_load(self, channel="main", since=0, href=None, timeout=30.0):
        """The load report of the next page of `channel` (at `href` when given;
        a trailing "*" matches any rest)."""
        def at(r):
            if href is None:
                return True
            return r["href"].startswith(href[:-1]) if href.endswith("*") else r["href"] == href
        return self.wait_report(since, timeout, predicate=at, kind="load", channel=channel)

    def latest_load(self, channel):
        self.sync()
        for r in reversed(self.cache):
            if r.get("kind") == "load" and r.get("channel") == channel:
                return r
        return None

    # ---- probe jobs ----
    def queue(self, js, channel="main", instance=None):
        status, raw = self.request("POST", "/__queue", {"channel": channel, "instance": instance, "js": js})
        return json.loads(raw)["id"]

    def run_js(self, js, channel="main", timeout=20.0, any_instance=False):
        """Runs `js` as the body of an async function in the page that loaded
        last in `channel`; its outcome: {"ok", "value"} or {"ok": False, "error"}."""
        instance = None
        if not any_instance:
            load = self.latest_load(channel)
            if load is None:
                load = self.wait_load(channel, timeout=timeout)
            instance = load["instance"]
        since = self.mark()
        job = self.queue(js, channel, instance)
        return self.wait_report(since, timeout, kind="result", id=job)

    def invoke(self, command, args=None, channel="main", timeout=20.0):
        """A page-to-native call through the page's API object."""
        call = "window.__WEBSHELL__.core.invoke(%s%s)" % (
            json.dumps(command, ensure_ascii=False),
            "" if args is None else ", " + json.dumps(args, ensure_ascii=False))
        return self.run_js("return await " + call + ";", channel, timeout)

    def navigate(self, url, channel="main", timeout=30.0):
        """Sends the page of `channel` to `url` and returns the new page's load report."""
        since = self.mark()
        result = self.run_js("setTimeout(() => { location.href = %s; }, 0); return true;"
                             % json.dumps(url), channel, timeout)
        if not result["ok"]:
            raise AssertionError("navigation failed: %r" % result)
        return self.wait_load(channel, since, href=url, timeout=timeout)

    # ---- requests, holds, routes ----
    def counts(self):
        return self.get_json("/__counts")

    def load_count(self, role, path):
        return self.counts().get(role, {}).get(path, 0)

    def requests(self, since=0):
        return self.get_json("/__requests?since=%d" % since)

    def hold(self, path, role=None):
        self.request("POST", "/__hold", {"path": path, "role": role})

    def release(self, path, role=None):
        self.request("POST", "/__release", {"path": path, "role": role})

    def route(self, path, body="", role=None, status=200, content_type="text/html; charset=utf-8",
              headers=None, body_bytes=None):
        spec = {"path": path, "role": role, "status": status, "content_type": content_type,
                "headers": headers or {}}
        if body_bytes is not None:
            spec["body_b64"] = base64.b64encode(body_bytes).decode()
        else:
            spec["body"] = body
        self.request("POST", "/__route", spec)


def _matches(report, match):
    return all(report.get(k) == v for k, v in match.items())
