"""The test-case base classes of the end-to-end scenarios: the real program
in a real window under Xvfb.

A scenario file tests/e2e/test_*.py is one ctest test. It subclasses
`ClientTestCase`, which gives every test class a desktop of its own (Xvfb with
openbox and a trayer tray host, support/desktop.py) and the fixture portal
servers (fixture_servers.py), and every test method a screenshot of the whole
screen when it ends, in <build>/e2e-artifacts/<file>.<class>.<test>.png.
Clients started with `start_client` (client.py) are stopped after the test.

Look at the program only from outside: window facts through xprop, xwininfo
and wmctrl, input through xdotool, pages through the probe of the fixture
pages (`Fixtures.run_js`). Wait for conditions with `wait_for`
(support/wait.py), never sleep. The build's settings are in settings.py.

A scenario file starts with the tests folder on the path and imports what it
needs, e.g.:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    from e2e.cases import ClientTestCase, main
    from e2e.settings import START_PAGE
    from support.wait import wait_for
"""

import os
import shutil
import sys
import tempfile
import unittest

from e2e.accessibility import SessionBus
from e2e.client import Client
from e2e.fixture_servers import Fixtures
from e2e.settings import ARTIFACTS, PROGRAM, SOURCE_DIR, START_PAGE, artifact_path
from support.desktop import Desktop
from support.wait import WaitTimeout, wait_for


NOT_BUILT = ("the program `zelqa` is not built in this tree yet (it needs src/main.cpp and the GTK backend "
             "in platform/gtk, and ZELQA_WITH_GTK on)")


def program_built():
    return bool(PROGRAM) and os.access(PROGRAM, os.X_OK)


def in_source(relpath):
    return os.path.exists(os.path.join(SOURCE_DIR, relpath))


def requires_program(cls_or_fn):
    return unittest.skipUnless(program_built(), NOT_BUILT)(cls_or_fn)


def requires_feature(relpath, feature):
    """Skips until the named source file of a feature is in the tree."""
    return unittest.skipUnless(in_source(relpath), "%s is not in this tree yet (%s missing)" % (feature, relpath))


def _file_of(cls):
    module = cls.__module__
    if module == "__main__":
        module = os.path.splitext(os.path.basename(sys.modules["__main__"].__file__))[0]
    return module


class DesktopTestCase(unittest.TestCase):
    """A desktop and the fixture servers per test class; a screenshot per test."""

    tray = True
    extra_ports = None
    # The desktop each class runs on: a Desktop or a class like it.
    desktop_class = None
    # With accessibility, the class has a session bus of its own (`cls.bus`)
    # and its clients run with the accessibility bridge on.
    accessibility = False

    @classmethod
    def setUpClass(cls):
        prefix = "%s.%s" % (_file_of(cls), cls.__name__)
        cls.desktop = (cls.desktop_class or Desktop)(prefix + ".desktop", ARTIFACTS)
        cls.bus = None
        try:
            cls.desktop.start(tray=cls.tray)
            if cls.accessibility:
                cls.bus = SessionBus(cls.desktop).start()
            cls.fixtures = Fixtures(cls.extra_ports, name=prefix + ".fixtures")
            cls.fixtures.start()
        except BaseException:
            if cls.bus:
                cls.bus.stop()
            cls.desktop.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.fixtures.stop()
        if cls.bus:
            cls.bus.stop()
        cls.desktop.stop()

    def setUp(self):
        self._clients = 0
        self.home = tempfile.mkdtemp(prefix="zelqa-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.since = self.fixtures.mark()

    def tearDown(self):
        try:
            self.desktop.screenshot(self.artifact(".png"))
        except Exception as e:  # a missing screenshot must not hide the test's own outcome
            sys.stderr.write("screenshot failed: %s\n" % e)

    def scenario(self):
        """<file>.<class>.<test>"""
        return "%s.%s.%s" % (_file_of(type(self)), type(self).__name__, self._testMethodName)

    def artifact(self, suffix):
        return artifact_path(self.scenario() + suffix)

    def start_client(self, argv=None, name=None, display=True, env=None):
        """Starts the program (or `argv`) in the test's session (`self.home`);
        stopped when the test ends. Its output goes to
        <scenario>[.name].stdout.txt / .stderr.txt."""
        self._clients = getattr(self, "_clients", 0) + 1
        if not name and self._clients > 1:
            name = str(self._clients)
        label = self.scenario() + ("." + name if name else "")
        if self.bus:
            env = dict(self.bus.client_env(), **(env or {}))
        client = Client(self.desktop, argv, label, display, env, home=self.home)
        self.addCleanup(client.stop)
        return client.start()


class ClientTestCase(DesktopTestCase):
    """Scenarios of the real program."""

    @classmethod
    def setUpClass(cls):
        if not program_built():
            raise unittest.SkipTest(NOT_BUILT)
        super().setUpClass()

    def ensure_running(self, client):
        """Fails the test when the program has ended; skips it when the
        program ended at start-up because a platform piece that it needs
        answers "not supported on this platform" (not in this tree yet)."""
        if client.running():
            return True
        code = client.proc.returncode
        errors = client.errors().strip()
        if code == 101 and "not supported on this platform" in errors:
            self.skipTest("the program cannot start in this tree yet: " + errors.splitlines()[-1])
        self.fail("the program ended with exit code %s: %s" % (code, errors[-2000:] or "(no message)"))

    def wait_while_running(self, client, condition, timeout, what):
        """wait_for(condition), ending early when the program ends."""
        return wait_for(lambda: self.ensure_running(client) and condition(), timeout, interval=0.1, what=what)

    def tray_icon(self, client, timeout=15.0):
        """The client's icon in the tray host: a small window of the program
        that the window manager does not list."""
        def find():
            listed = set(client.windows())
            return [w for w in self.desktop.search(pid=client.pid)
                    if w not in listed and self.desktop.geometry(w)["width"] <= 64]
        return wait_for(find, timeout, what="the tray icon of %s" % client.name)[0]

    def tray_menus(self, client):
        """The client's shown pop-up menus."""
        return [w for w in self.desktop.search(pid=client.pid)
                if "POPUP_MENU" in self.desktop.xprop(w, "_NET_WM_WINDOW_TYPE")]

    def open_tray_menu(self, client):
        """Right-clicks the tray icon and waits for the menu; returns its window."""
        g = self.desktop.geometry(self.tray_icon(client))
        self.desktop.click(3, g["x"] + g["width"] // 2, g["y"] + g["height"] // 2)
        return wait_for(lambda: self.tray_menus(client), 10, what="the tray menu")[0]

    def wait_start_page(self, client, since, timeout):
        """Waits for the load report of the start page in "main" that came
        after `since`, ending early when the program ends; returns it."""
        def loaded():
            try:
                return self.fixtures.wait_load("main", since, href=START_PAGE, timeout=0.5)
            except WaitTimeout:
                return None
        return self.wait_while_running(client, loaded, timeout, "the start page's load report from \"main\"")

    def start_main(self, timeout=40.0, argv=None):
        """Starts the program (with `argv` when given) and waits for its start
        page's load report. Returns (client, main window id, load report)."""
        since = self.since
        client = self.start_client(argv)
        load = self.wait_start_page(client, since, timeout)
        window = self.wait_while_running(client, lambda: client.windows(), timeout, "the main window")[0]
        return client, window, load


class SharedClientTestCase(ClientTestCase):
    """One running client for the whole class (a start costs seconds):
    `cls.client`, and `cls.main`, the window of its start page."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.client = Client(cls.desktop, name="%s.%s.client" % (_file_of(cls), cls.__name__)).start()
            cls.fixtures.wait_load("main", 0, href=START_PAGE, timeout=60)
            cls.main = cls.client.window(timeout=60)
            cls.prepare_client()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def prepare_client(cls):
        """What the class's tests share besides the running client."""

    @classmethod
    def tearDownClass(cls):
        client = getattr(cls, "client", None)
        if client is not None:
            client.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.assertTrue(self.client.running(), "the client has ended: %s" % self.client.errors()[-2000:])


# ----------------------------------------------------------------- runner ----

SKIPPED_ALL = 77  # ctest's SKIP_RETURN_CODE for these tests


def main():
    """Runs the scenarios of the calling module; exit code 77 when every test
    was skipped (ctest shows the file as skipped), 1 on any failure."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    program = unittest.main(module="__main__", exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    # A class skipped in setUpClass counts one skip and runs nothing.
    if result.skipped and len(result.skipped) >= result.testsRun:
        sys.exit(SKIPPED_ALL)
    sys.exit(0)
