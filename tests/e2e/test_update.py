#!/usr/bin/env python3
"""The self-update of the real program under Xvfb: the start-up check, the
tray's version entry, the offer, the download with its signature check and
the start of the installer.

The release server (tests/fixtures/release_server.py) listens on the release
port compiled into the test build; each scenario starts its own with the
answers it needs. The update package is a ZIP archive made here whose
installer "setup.exe" is a small shell script that records its start and its
arguments; it is signed with the build's test key (or another key) by the
minisign tool. Dialog texts and buttons are read through the accessibility
tree, and buttons are clicked with the pointer where that tree shows them."""

import base64
import errno
import glob
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e.cases import ClientTestCase, main  # noqa: E402
from e2e.settings import FIXTURE_PORTS, PROGRAM, SOURCE_DIR, TEST_KEYS, artifact_path  # noqa: E402
from support.processes import start_process, stop_process  # noqa: E402
from support.wait import wait_for  # noqa: E402

PRODUCT_NAME = "Zelqa游戏盒子"
MAIN_TITLE = "Morvex游戏盒子"
VERSION_ENTRY = "版本 1.0.6(检查更新)"
NOTHING_NEW = "当前已是最新版本"
OFFER = "发现新的版本，是否更新？"
UPDATE_NOW, NOT_NOW = "立即更新", "暂不更新"
USER_AGENT = "Zelqa-webshell-updater/1.0"
PLATFORM_KEY = "linux-x86_64"

RELEASE_SERVER = os.path.join(SOURCE_DIR, "tests", "fixtures", "release_server.py")
RELEASE_PORT = FIXTURE_PORTS["release"]
MANIFEST_PATH = "/pc/zovevi/Zelqa/latest.json"
PACKAGE_PATH = "/download/package"  # where the server's "newer" scenario serves the package
# The updater's folders in the system's temporary folder.
INSTALLER_FOLDERS = PRODUCT_NAME + "-1.0.7-updater-*"
PORT_WAIT = 600  # seconds: other test runs on this machine may hold the port

INSTALLER_SCRIPT = """#!/bin/sh
# Stands in for the update's installer: records that it started, with what,
# and what the new program that it carries says.
{
  printf 'started %%s\\n' "$0"
  for item in "$@"; do printf 'arg %%s\\n' "$item"; done
  printf 'payload %%s\\n' "$("${0%%/*}/app/zelqa" 2>&1)"
  printf 'end\\n'
} >> '%(record)s'
"""
PAYLOAD_SCRIPT = "#!/bin/sh\necho zelqa 1.0.7\n"


class ReleaseServer:
    """release_server.py on 127.0.0.1 at the release port, for one scenario."""

    def __init__(self, name, args):
        self.args = args
        self.log_path = artifact_path(name + ".release-requests.jsonl")
        self.stderr_path = artifact_path(name + ".release-server.log")
        self.proc = None

    def start(self):
        if os.path.exists(self.log_path):
            os.unlink(self.log_path)
        self.stderr = open(self.stderr_path, "wb")
        self.proc = start_process([sys.executable, RELEASE_SERVER, "--cert", os.path.join(TEST_KEYS, "server.pem"),
                            "--key", os.path.join(TEST_KEYS, "server.key"), "--port", str(RELEASE_PORT),
                            "--wait-port", str(PORT_WAIT), "--timeout", "900", "--log", self.log_path]
                           + self.args, stdout=subprocess.PIPE, stderr=self.stderr)
        ready = select.select([self.proc.stdout], [], [], PORT_WAIT + 30)[0]
        line = self.proc.stdout.readline().decode() if ready else ""
        if line.strip() != "PORT %d" % RELEASE_PORT:
            stop_process(self.proc)
            raise RuntimeError("the release server did not start (see %s)" % self.stderr_path)
        return self

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()
        self.stderr.close()

    def requests(self, path=None):
        """The requests so far: [{method, path, headers}]."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            seen = [json.loads(line) for line in f if line.endswith("\n")]
        return [r for r in seen if path is None or r["path"] == path]


class UpdateCase(ClientTestCase):
    # The release port is served by each scenario's own release server.
    extra_ports = {"release": None}
    accessibility = True

    def setUp(self):
        super().setUp()
        # The clients' temporary folder (TMPDIR): the updater's folders land
        # there, and go with the test.
        self.temp_folder = os.path.join(self.home, "tmp")
        os.makedirs(self.temp_folder)

    def start_client(self, argv=None, name=None, display=True, env=None):
        return super().start_client(argv, name, display, dict({"TMPDIR": self.temp_folder}, **(env or {})))

    # ---- the release side ----
    def work_dir(self):
        if not hasattr(self, "_work"):
            self._work = tempfile.mkdtemp(prefix="zelqa-update-")
            self.addCleanup(shutil.rmtree, self._work, True)
        return self._work

    def other_key(self):
        """A minisign key that the program does not trust."""
        secret = os.path.join(self.work_dir(), "other.key")
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(self.work_dir(), "other.pub"), "-s", secret],
                       stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=30)
        return secret

    def make_package(self, secret_key=None):
        """A signed ZIP package whose top-level "setup.exe" records its start
        in the returned record file. Returns (package, signature, record)."""
        work = self.work_dir()
        record = os.path.join(work, "installer-record.txt")
        package = os.path.join(work, "package.zip")
        with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("readme.txt", "Zelqa 1.0.7\n")
            program = zipfile.ZipInfo("app/zelqa")
            program.external_attr = 0o100755 << 16  # an executable in its Unix attributes
            z.writestr(program, PAYLOAD_SCRIPT)
            z.writestr("setup.exe", INSTALLER_SCRIPT % {"record": record})
        signature = package + ".minisig"
        subprocess.run(["minisign", "-S", "-s", secret_key or os.path.join(TEST_KEYS, "minisign.key"),
                        "-m", package, "-x", signature],
                       stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=30)
        return package, signature, record

    def release_server(self, plan=None, scenario=None, package=None, signature=None):
        args = []
        if plan is not None:
            plan_path = os.path.join(self.work_dir(), "plan.json")
            with open(plan_path, "w") as f:
                json.dump(plan, f)
            args = ["--plan", plan_path]
        else:
            args = ["--scenario", scenario, "--version", "1.0.7", "--platform", PLATFORM_KEY,
                    "--package", package, "--signature", signature]
        server = ReleaseServer(self.scenario(), args)
        server.start()
        self.addCleanup(server.stop)
        return server

    def refuse_release_port(self):
        """Holds the release port bound but not listening for the rest of the
        test: a connection to it is refused, and no other server can take it."""
        claim = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(claim.close)
        self.addCleanup(holder.close)
        deadline = time.monotonic() + PORT_WAIT
        for sock, address in ((claim, "\0zelqa-fixture-port-%d" % RELEASE_PORT), (holder, ("127.0.0.1", RELEASE_PORT))):
            while True:
                try:
                    sock.bind(address)
                    break
                except OSError as e:
                    if e.errno != errno.EADDRINUSE or time.monotonic() >= deadline:
                        raise
                    time.sleep(0.2)

    def installer_folders(self):
        return glob.glob(os.path.join(self.temp_folder, INSTALLER_FOLDERS))

    # ---- the program's native widgets ----
    def dialogs(self, client):
        """The client's message boxes that are shown, as the accessibility
        tree sees them: [{"texts", "buttons" (left to right), "extents"}]."""
        found = []
        for window in self.bus.accessible_windows(client.pid):
            if window["role"] not in ("alert", "dialog") or not window["showing"]:
                continue
            shown = [item for item in window["items"] if item["showing"]]
            buttons = sorted((item for item in shown if item["role"] == "push button"),
                             key=lambda item: item["extents"][0])
            found.append({"texts": [item["name"] for item in shown if item["role"] == "label" and item["name"]],
                          "buttons": [item["name"] for item in buttons],
                          "button_extents": {item["name"]: item["extents"] for item in buttons},
                          "extents": window["extents"]})
        return found

    def settled_dialogs(self, client, wanted, timeout=30.0, what="a message box"):
        """The client's message boxes once `wanted(found)` holds and two looks
        in a row see them alike: a box may still be placed on the screen
        when it first shows, and its buttons are clicked where it settled."""
        seen = [None]

        def settled():
            found = self.dialogs(client)
            same = found == seen[0]
            seen[0] = found
            return found if wanted(found) and same else None
        return wait_for(settled, timeout, interval=0.2, what=what)

    def wait_dialog(self, client):
        """The one message box of the client, once it is shown."""
        found = self.settled_dialogs(client, bool)
        self.assertEqual(len(found), 1, found)
        return found[0]

    def wait_dialogs(self, client, count):
        """The client's message boxes once there are exactly `count`."""
        return self.settled_dialogs(client, lambda found: len(found) == count, what="%d message boxes" % count)

    def wait_no_dialog(self, client):
        wait_for(lambda: not self.dialogs(client), 15, interval=0.2, what="the message box to close")

    def dialog_window_titles(self, client, main_window):
        """The titles of the client's windows other than "main" (its message boxes)."""
        return [self.desktop.title(w) for w in client.windows() if w != main_window]

    def click_at(self, extents):
        x, y, width, height = extents
        self.desktop.click(1, x + width // 2, y + height // 2)

    def choose_version_entry(self, client):
        """Opens the tray menu with a right click and clicks its version entry."""
        self.open_tray_menu(client)

        def entry():
            for window in self.bus.accessible_windows(client.pid):
                for item in window["items"]:
                    if item["role"] == "menu item" and item["name"] == VERSION_ENTRY and item["showing"]:
                        return item
            return None
        self.click_at(wait_for(entry, 10, interval=0.2, what="the menu entry %r" % VERSION_ENTRY)["extents"])
        wait_for(lambda: not self.tray_menus(client), 10, what="the tray menu to close")

    def start_client_with_main_page(self, *args):
        client, window, _ = self.start_main(argv=[PROGRAM, *args] if args else None)
        # The main window's title changes once its page starts; from then on
        # any other window of the program titled like a message box is one.
        self.desktop.wait_title(window, MAIN_TITLE, 20)
        return client, window

    def wait_check_failed(self, client, timeout=60.0):
        """The start-up check ended with an error (written to standard error)."""
        return wait_for(lambda: [line for line in client.errors().splitlines()
                                 if "the update check failed" in line], timeout, interval=0.2,
                        what="the start-up check to fail")


def live_processes(session):
    """The processes of a session that have not ended (zombies aside). Each
    client runs in a session of its own, led by the program."""
    out = subprocess.run(["ps", "-o", "pid=,stat=,args=", "--sid", str(session)], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=10).stdout
    return [line.strip() for line in out.splitlines() if line.split()[1:2] and not line.split()[1].startswith("Z")]


def manifest(version):
    return {"version": version, "notes": "test release", "pub_date": "2024-05-01T12:00:00Z",
            "platforms": {PLATFORM_KEY: {"url": "https://127.0.0.1:{{PORT}}" + PACKAGE_PATH,
                                         "signature": base64.b64encode(b"not checked before an offer").decode()}}}


class NothingNew(UpdateCase):

    def test_start_up_says_nothing_and_the_version_entry_tells(self):
        # The start-up check gets the running version, the tray's check 204.
        server = self.release_server(plan={"routes": {MANIFEST_PATH: [{"status": 200, "json": manifest("1.0.6")},
                                                                      {"status": 204}]}})
        client, main_window = self.start_client_with_main_page()
        first = wait_for(lambda: server.requests(MANIFEST_PATH), 30, what="the start-up check's request")[0]
        self.assertEqual((first["headers"].get("Accept"), first["headers"].get("User-Agent")),
                         ("application/json", USER_AGENT))

        self.choose_version_entry(client)
        notice = self.wait_dialog(client)
        # Had the start-up check shown anything, it would be here too: its
        # answer came before the tray's check even began.
        self.assertEqual((notice["texts"], notice["buttons"]), ([NOTHING_NEW], ["OK"]))
        self.assertEqual(self.dialog_window_titles(client, main_window), [PRODUCT_NAME])
        self.assertEqual(len(server.requests(MANIFEST_PATH)), 2)
        self.desktop.screenshot(self.artifact(".notice.png"))

        self.click_at(notice["button_extents"]["OK"])
        self.wait_no_dialog(client)
        self.assertEqual(client.windows(), [main_window])
        self.assertEqual(server.requests(PACKAGE_PATH), [])
        self.assertTrue(client.running())


class NoReleaseServer(UpdateCase):

    def test_start_up_without_a_release_server(self):
        self.refuse_release_port()
        client, main_window = self.start_client_with_main_page()
        failure = self.wait_check_failed(client)
        self.assertIn("localhost:%d" % RELEASE_PORT, failure[0])
        self.assertEqual(self.dialogs(client), [])
        self.assertEqual(client.windows(), [main_window])
        # The program goes on: its page still answers.
        self.assertEqual(self.fixtures.run_js("return document.title.length > 0;")["value"], True)
        self.assertTrue(client.running())


class NewerVersion(UpdateCase):

    def offer_of(self, client, main_window):
        offer = self.wait_dialog(client)
        self.assertEqual((offer["texts"], offer["buttons"]), ([OFFER], [UPDATE_NOW, NOT_NOW]))
        self.assertEqual(self.dialog_window_titles(client, main_window), [PRODUCT_NAME])
        return offer

    def test_offer_refused_then_accepted_on_the_next_run(self):
        package, signature, record = self.make_package()
        server = self.release_server(scenario="newer", package=package, signature=signature)

        # First run: the start-up check offers 1.0.7; nothing is fetched yet.
        client, main_window = self.start_client_with_main_page()
        offer = self.offer_of(client, main_window)
        self.desktop.screenshot(self.artifact(".offer.png"))
        self.assertEqual(server.requests(PACKAGE_PATH), [])
        self.click_at(offer["button_extents"][NOT_NOW])
        self.wait_no_dialog(client)

        # Nothing recorded the refusal: the tray's check offers it again, and
        # a second tray check while that offer is open shows a second one.
        self.choose_version_entry(client)
        self.offer_of(client, main_window)
        self.choose_version_entry(client)
        offers = self.wait_dialogs(client, 2)
        self.assertEqual([(o["texts"], o["buttons"]) for o in offers], [([OFFER], [UPDATE_NOW, NOT_NOW])] * 2)
        self.assertEqual(self.dialog_window_titles(client, main_window), [PRODUCT_NAME] * 2)
        # The close box counts as "暂不更新" too.
        self.desktop.tool("wmctrl", "-i", "-c", hex([w for w in client.windows() if w != main_window][0]))
        last = self.wait_dialogs(client, 1)[0]
        self.click_at(last["button_extents"][NOT_NOW])
        self.wait_no_dialog(client)
        self.assertEqual(len(server.requests(MANIFEST_PATH)), 3)
        self.assertEqual(server.requests(PACKAGE_PATH), [])
        self.assertFalse(os.path.exists(record))
        self.assertEqual(client.windows(), [main_window])
        self.assertTrue(client.running())
        client.stop()

        # Second run, with start arguments: "立即更新" downloads, verifies,
        # starts the installer with the arguments after its own, and ends.
        self.since = self.fixtures.mark()
        client, main_window = self.start_client_with_main_page("--from", "更新 测试")
        offer = self.offer_of(client, main_window)
        self.click_at(offer["button_extents"][UPDATE_NOW])
        self.assertEqual(client.wait_exit(60), 0)

        def recorded():
            if not os.path.exists(record):
                return None
            with open(record) as f:
                text = f.read()
            return text.endswith("end\n") and text
        lines = wait_for(recorded, 30, what="the installer to record its start").splitlines()
        started = lines[0].split(" ", 1)[1]
        self.assertEqual([os.path.dirname(started)], self.installer_folders(), "a new folder of the updater's own")
        self.assertEqual(os.path.basename(started), "setup.exe")
        self.assertEqual(lines[1:], ["arg /P", "arg /R", "arg /UPDATE", "arg /ARGS", "arg --from", "arg 更新 测试",
                                     "payload zelqa 1.0.7", "end"])
        downloads = server.requests(PACKAGE_PATH)
        self.assertEqual([d["headers"].get("Accept") for d in downloads], ["application/octet-stream"])
        self.assertEqual(downloads[0]["headers"].get("User-Agent"), USER_AGENT)
        # The whole program ends, its web processes too; the installer is alone.
        wait_for(lambda: not live_processes(client.pid), 15, what="every process of the program to end")

    def test_package_signed_with_another_key_is_not_started(self):
        package, signature, record = self.make_package(self.other_key())
        server = self.release_server(scenario="newer", package=package, signature=signature)

        client, main_window = self.start_client_with_main_page()
        offer = self.offer_of(client, main_window)
        self.click_at(offer["button_extents"][UPDATE_NOW])
        failure = self.wait_check_failed(client)
        self.assertEqual(len(server.requests(PACKAGE_PATH)), 1, "the package was fetched whole")
        self.assertIn("signature", failure[0].lower())

        # Nothing started, nothing written, nothing said; the program goes on.
        self.assertFalse(os.path.exists(record))
        self.assertEqual(self.installer_folders(), [])
        self.assertEqual(self.dialogs(client), [])
        self.assertEqual(client.windows(), [main_window])
        self.assertEqual(self.fixtures.run_js("return document.title.length > 0;")["value"], True)
        self.assertTrue(client.running())

        # The refused package changed nothing: the next check offers it again.
        self.choose_version_entry(client)
        offer = self.offer_of(client, main_window)
        self.click_at(offer["button_extents"][NOT_NOW])
        self.wait_no_dialog(client)
        self.assertEqual(len(server.requests(PACKAGE_PATH)), 1)
        self.assertTrue(client.running())


if __name__ == "__main__":
    main()
