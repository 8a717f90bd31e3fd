"""The accessibility tree of the program's native widgets: a D-Bus session
bus of the test's own, on which clients run with the accessibility bridge
on, read through a11y_probe.py."""

import json
import os
import select
import subprocess

from support.processes import start_process, stop_process

A11Y_PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_probe.py")
SYSTEM_PYTHON = "/usr/bin/python3"  # the one with the GObject bindings of AT-SPI


class SessionBus:
    """A D-Bus session bus of the test's own (dbus-daemon), stopped with it.

    Clients started on it with the accessibility bridge on show their native
    widgets (dialog texts, buttons, menu entries) to `accessible_windows`.
    Services it starts on demand (the accessibility bus) end with it."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.proc = None
        self.address = None

    def start(self):
        self.proc = start_process(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                  env=self.desktop.env(), stdout=subprocess.PIPE, stderr=self.desktop.log)
        ready = select.select([self.proc.stdout], [], [], 20)[0]
        self.address = self.proc.stdout.readline().decode().strip() if ready else ""
        if not self.address:
            stop_process(self.proc)
            raise RuntimeError("dbus-daemon did not report its address")
        return self

    def stop(self):
        if self.proc is not None:
            stop_process(self.proc)
            self.proc.stdout.close()
            self.proc = None

    def client_env(self):
        """What a client needs in its environment to be seen through the bus."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "NO_AT_BRIDGE": "0"}

    def accessible_windows(self, pid):
        """The top-level windows of process `pid` as the accessibility tree
        shows them (see a11y_probe.py): [{role, name, showing, extents,
        items: [{role, name, showing, extents}]}]."""
        out = subprocess.run([SYSTEM_PYTHON, A11Y_PROBE, str(pid)],
                             env=self.desktop.env(DBUS_SESSION_BUS_ADDRESS=self.address),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if out.returncode != 0:
            raise RuntimeError("a11y_probe failed: " + out.stderr.decode("utf-8", "replace").strip()[-2000:])
        return json.loads(out.stdout.decode("utf-8") or "[]")
