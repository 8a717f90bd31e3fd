#!/usr/bin/env python3
"""The GTK backend's program through runtime_probe: the URL opener and
program launches get their arguments as items, and the exit codes of a
system quit, of an exit after earlier operations and of start-up failures."""

import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from backend.cases import RuntimeProbeTest, main  # noqa: E402
from backend.probes import MAIN  # noqa: E402
from support.wait import wait_for  # noqa: E402


class Processes(RuntimeProbeTest):
    def test_url_opener_and_launch_get_their_arguments_as_items(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        record = os.path.join(folder, "calls")
        # Each call writes its own file and renames it into place whole: the
        # two programs run at once and appends of theirs could interleave.
        recorder = (f"#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > {record}.$$.part\n"
                    f"mv {record}.$$.part {record}.$$\n")
        for name in ("xdg-open", "recorder"):
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write(recorder)
            os.chmod(path, 0o755)
        env = self.probe_env(PATH=folder + os.pathsep + os.environ["PATH"])
        probe = self.start({"windows": [MAIN]}, env=env)
        url = "https://example.com/a b?x=1&y=$(touch pwned);echo"
        probe.value("open_url", url=url)
        self.assertFalse(probe.call("open_url", url="--help")["ok"])
        probe.value("launch", program=os.path.join(folder, "recorder"), args=["one two", "three;four"])
        # The opener starts on a launcher thread: the two calls may come in either order.
        def recorded():
            done = [n for n in os.listdir(folder) if n.startswith("calls.") and not n.endswith(".part")]
            if len(done) != 2:
                return None
            texts = []
            for name in done:
                with open(os.path.join(folder, name)) as f:
                    texts.append(f.read())
            return texts
        calls = wait_for(recorded, what="recorded calls")
        self.assertEqual(sorted(calls), [
            f"{folder}/recorder\none two\nthree;four\n", f"{folder}/xdg-open\n{url}\n"])
        self.assertFalse(os.path.exists("pwned"))


class ExitCodes(RuntimeProbeTest):
    def test_system_quit_ends_with_zero(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        probe.proc.send_signal(signal.SIGTERM)
        self.assertEqual(probe.wait_exit(), 0)

    def test_exit_code_after_earlier_operations(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        probe.value("create", window={"label": "kid", "app_path": "other.html", "parent": "main"})
        probe.send("batch", items=[{"cmd": "op", "label": "main", "op": "SetTitle", "text": "before exit"},
                                   {"cmd": "exit", "code": 7},
                                   {"cmd": "op", "label": "main", "op": "SetTitle", "text": "too late"}])
        self.assertEqual(probe.wait_exit(), 7)
        destroyed = sorted(e["label"] for e in probe.events if e.get("event") == "destroyed")
        self.assertEqual(destroyed, ["kid", "main"], "the clean-up destroys every window")

    def test_start_up_failures_end_with_101(self):
        no_display = {k: v for k, v in self.probe_env().items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        cases = [
            ("no display", {"windows": [MAIN]}, no_display, "display"),
            ("start-up hook", {"windows": [MAIN], "setup_error": "tray went missing"}, None, "tray went missing"),
            ("window", {"windows": [dict(MAIN, label="no good")]}, None, "failed to create the window"),
        ]
        for name, options, env, message in cases:
            with self.subTest(name):
                probe = self.start(options, env=env, ready=False)
                self.assertEqual(probe.wait_exit(), 101)
                wait_for(lambda: message in "".join(probe.stderr), what="message " + message)


if __name__ == "__main__":
    main()
