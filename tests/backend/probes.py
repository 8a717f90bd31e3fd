"""Running the Linux backend's probe programs, built in ZELQA_PROBE_DIR (the
build folder of tests/backend): the probes that print one line per event
(tray_probe, keys_probe, si_probe) and runtime_probe, which takes commands
and prints what its hooks see, both as JSON lines (see runtime_probe.cpp)."""

import json
import os
import signal
import subprocess
import threading

from support.processes import start_process, stop_process
from support.wait import WaitTimeout, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZELQA_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BUILD_DIR = os.environ.get("ZELQA_BUILD_DIR") or os.path.join(SOURCE_DIR, "build", "test")
PROBE_DIR = os.environ.get("ZELQA_PROBE_DIR") or os.path.join(BUILD_DIR, "tests", "backend")
TIMEOUT = 30.0  # seconds: an upper bound for conditions on a loaded machine, never a fixed sleep


def probe_path(name):
    return os.path.join(PROBE_DIR, name)


class LineProbe:
    """A probe process whose standard output is collected line by line."""

    def __init__(self, args, env=None, cwd=None, prefix=()):
        self.args = list(args)
        # Standard error (toolkit warnings and the like) goes to the test's log.
        self.proc = start_process(list(prefix) + self.args, env=env, stdout=subprocess.PIPE, cwd=cwd)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def wait_line(self, predicate, start=0, timeout=TIMEOUT):
        """The first line from index `start` on that satisfies `predicate`, with its index."""
        def found():
            for i, line in enumerate(self.snapshot()[start:], start):
                if predicate(line):
                    return (i, line)
            return None
        try:
            return wait_for(found, timeout, interval=0.02, what="a line from " + os.path.basename(self.args[0]))
        except WaitTimeout:
            raise WaitTimeout("no expected line; output so far: %r" % self.snapshot()) from None

    def wait_exact(self, text, start=0, timeout=TIMEOUT):
        return self.wait_line(lambda line: line == text, start, timeout)[0]

    def finish(self, timeout=TIMEOUT):
        code = self.proc.wait(timeout)
        self.reader.join(timeout)
        self.proc.stdout.close()
        return code

    def stop(self):
        stop_process(self.proc)
        self.reader.join(5)
        self.proc.stdout.close()


# The main window of the runtime probe's tests, as the client defines it.
MAIN = {"label": "main", "title": "Zelqa游戏盒子", "width": 1250, "height": 820, "center": True, "theme": "dark"}


class RuntimeProbe:
    """One run of runtime_probe with `options` (its JSON argument)."""

    def __init__(self, options, env):
        self.proc = start_process([probe_path("runtime_probe"), json.dumps(options)], env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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

    def wait_event(self, predicate, timeout=TIMEOUT, what="event", since=0):
        with self.cond:
            ok = self.cond.wait_for(lambda: any(predicate(e) for e in self.events[since:]), timeout)
            if not ok:
                raise WaitTimeout(f"timed out waiting for {what}; events: {self.events}")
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

    def answer(self, ident, timeout=TIMEOUT):
        with self.cond:
            if not self.cond.wait_for(lambda: ident in self.answers, timeout):
                raise WaitTimeout(f"no answer to command {ident}; events: {self.events}")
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

    def wait_exit(self, timeout=TIMEOUT):
        return self.proc.wait(timeout)

    def stop(self):
        stop_process(self.proc, signal.SIGKILL)
