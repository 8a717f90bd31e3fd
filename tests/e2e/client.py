"""The program under test (or a stand-in) as a test starts it: its own home
and XDG folders, a fake `xdg-open` that records what it was asked to open,
its output kept as artifacts, and its windows as the window manager lists
them."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from e2e.settings import PROGRAM, artifact_path
from support.desktop import NO_SESSION_BUS
from support.processes import start_process, stop_process
from support.wait import WaitTimeout, wait_for


_FAKE_XDG_OPEN = """#!%(python)s
# Stands in for the desktop's URL opener: records each call, opens nothing.
import json, sys
with open(%(log)r, "a", encoding="utf-8") as f:
    f.write(json.dumps(sys.argv[1:], ensure_ascii=False) + "\\n")
"""


class Client:
    """The program (or a stand-in) started on a desktop, with a fake
    `xdg-open` first in PATH and HOME, XDG folders and XDG_RUNTIME_DIR in
    `home` (a folder of its own when not given). Clients given the same home
    are launches of one user's session: the single-instance guard of the
    second sees the first."""

    def __init__(self, desktop, argv=None, name="client", display=True, env=None, home=None):
        self.desktop = desktop
        self.argv = list(argv) if argv else [PROGRAM]
        self.name = name
        self.display = display
        self.extra_env = env or {}
        self.proc = None
        self.owns_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="zelqa-e2e-")
        self.bin = os.path.join(self.home, "bin")
        self.xdg_open_log = os.path.join(self.home, "xdg-open.log")
        self.stdout_path = artifact_path(name + ".stdout.txt")
        self.stderr_path = artifact_path(name + ".stderr.txt")

    def environment(self):
        env = self.desktop.env() if self.display else dict(os.environ)
        if not self.display:
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update({
            "PATH": self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_RUNTIME_DIR": runtime,
            "NO_AT_BRIDGE": "1",
            # Under Xvfb, WebKitGTK's compositing mode leaves the page out of
            # screenshots (the window shows blank); without it pages paint
            # normally and the web process needs less memory.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        # No session bus unless the test gives one (SessionBus): without an
        # address GLib starts a bus through the X display, and that bus and
        # the accessibility bus it starts would outlive the test.
        env["DBUS_SESSION_BUS_ADDRESS"] = NO_SESSION_BUS
        env.update(self.extra_env)
        return env

    def start(self):
        os.makedirs(self.bin, exist_ok=True)
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(_FAKE_XDG_OPEN % {"python": sys.executable, "log": self.xdg_open_log})
        os.chmod(opener, 0o755)
        self.stdout = open(self.stdout_path, "wb")
        self.stderr = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        # A session (and so a process group) of its own: stop() ends the
        # program and the web processes it started, nothing else.
        self.proc = start_process(self.argv, env=self.environment(), stdout=self.stdout, stderr=self.stderr,
                           new_session=True)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout=20.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout("%s did not end within %.0f s" % (self.name, timeout)) from None

    def signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self):
        """Ends the program and everything in its process group."""
        if self.proc is not None:
            stop_process(self.proc, signal.SIGTERM, group=True)
        for f in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
            if f:
                f.close()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def output(self):
        self.stdout.flush()
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def errors(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def opened_urls(self):
        """The argument lists of every `xdg-open` call so far."""
        if not os.path.exists(self.xdg_open_log):
            return []
        with open(self.xdg_open_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def windows(self, name=None):
        """The ids of this process's windows that the window manager lists
        (shown or minimised; not hidden ones, not the tray icon), whose title
        matches the regular expression `name` when given."""
        return [row["id"] for row in self.desktop.wmctrl_list()
                if row["pid"] == self.pid and (name is None or re.search(name, row["title"]))]

    def window(self, name=None, timeout=30.0):
        """The first of `windows(name)`, waiting up to `timeout` seconds."""
        return wait_for(lambda: self.windows(name), timeout, interval=0.1,
                        what="a window of %s%s" % (self.name, "" if name is None else " titled like %r" % name))[0]
