"""The test-case base classes of the backend probes' tests.

A file tests/backend/test_*.py is one ctest test (label `backend`). A test
class that needs a display subclasses `DesktopProbeTest`: a desktop of its own
(support/desktop.py: Xvfb with openbox and, with `tray = True`, the trayer
tray host) for the whole class, on which probes run with `probe_env()`.
Artifacts (the desktop's log, screenshots) go to <build>/backend-artifacts.

A test file starts with the tests folder on the path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    from backend.cases import DesktopProbeTest, main
"""

import os
import shutil
import sys
import tempfile
import unittest

from backend.probes import BUILD_DIR, RuntimeProbe
from support.desktop import Desktop

ARTIFACTS = os.path.join(BUILD_DIR, "backend-artifacts")


class DesktopProbeTest(unittest.TestCase):
    """A desktop per test class."""

    tray = False

    @classmethod
    def setUpClass(cls):
        test_file = os.path.splitext(os.path.basename(sys.modules[cls.__module__].__file__))[0]
        cls.desktop = Desktop("%s.%s.desktop" % (test_file, cls.__name__), ARTIFACTS).start(tray=cls.tray)
        # A runtime folder of the class's own: the probes' single-instance
        # guard must not meet probes of another test run on the same machine.
        cls.runtime_dir = tempfile.mkdtemp(prefix="backend-probe-run-")

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()
        shutil.rmtree(cls.runtime_dir, True)

    @classmethod
    def probe_env(cls, **extra):
        """The environment of a probe on the class's desktop, with `extra` on top."""
        # No accessibility bus here (nor a session bus: Desktop.env).
        return cls.desktop.env(GDK_BACKEND="x11", NO_AT_BRIDGE="1", XDG_RUNTIME_DIR=cls.runtime_dir, **extra)

    def screenshot(self, name):
        """A picture of the whole screen in the artifacts folder; its path."""
        return self.desktop.screenshot(os.path.join(ARTIFACTS, name))


class RuntimeProbeTest(DesktopProbeTest):
    """Tests of runtime_probe runs, which end with each test."""

    def setUp(self):
        self.probes = []

    def tearDown(self):
        for probe in self.probes:
            probe.stop()

    def start(self, options, env=None, ready=True):
        """Starts runtime_probe with `options`; with `ready`, waits for its
        start-up hook."""
        probe = RuntimeProbe(options, env if env is not None else self.probe_env())
        self.probes.append(probe)
        if ready:
            probe.wait_event(lambda e: e.get("event") == "setup", what="setup")
        return probe


def main():
    unittest.main(verbosity=2)
