#!/usr/bin/env python3
"""The GTK backend's windows through runtime_probe under Xvfb: a window takes
its definition's values, child windows and refused definitions, operations
and queries from the loop and other threads, close requests and their veto,
message boxes."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from backend.cases import RuntimeProbeTest, main  # noqa: E402
from backend.probes import MAIN, TIMEOUT  # noqa: E402
from support.wait import wait_for  # noqa: E402


class WindowCreation(RuntimeProbeTest):
    def test_window_takes_the_values_of_its_definition(self):
        probe = self.start({"windows": [MAIN], "icon": True})
        probe.loaded("webshell://localhost/index.html")
        xid = probe.value("xid", label="main")
        geometry = self.desktop.geometry(xid)
        self.assertEqual((geometry["width"], geometry["height"]), (1250, 820))
        # Centred on the 1920 x 1080 screen (the frame moves it a little).
        self.assertLessEqual(abs(geometry["x"] - (1920 - 1250) // 2), 10)
        self.assertLessEqual(abs(geometry["y"] - (1080 - 820) // 2), 40)
        self.assertEqual(self.desktop.tool("xdotool", "getwindowname", str(xid)).strip(), "Zelqa游戏盒子")
        self.assertIn('"dark"', self.desktop.xprop(xid, "_GTK_THEME_VARIANT"))
        # The default icon: 32 x 32, top-left pixel opaque red (ARGB).
        icon = self.desktop.tool("xprop", "-id", str(xid), "-f", "_NET_WM_ICON", "32c", " = $0, $1, $2, $3\n",
                                 "_NET_WM_ICON", check=False)
        self.assertIn("= 32, 32, 4294901760, 4278190335", icon)
        for name, expected in [("title", "Zelqa游戏盒子"), ("inner_size", {"width": 1250, "height": 820}),
                               ("theme", "dark"), ("is_maximizable", True), ("is_resizable", True),
                               ("is_decorated", True), ("is_visible", True), ("is_fullscreen", False),
                               ("is_maximized", False), ("is_minimized", False), ("scale_factor", 1.0)]:
            self.assertEqual(probe.value("prop", label="main", name=name), expected, name)
        self.assertFalse(probe.call("prop", label="main", name="no_such_fact")["ok"])
        self.assertTrue(probe.js("return matchMedia('(prefers-color-scheme: dark)').matches"))

    def test_child_windows_and_refused_definitions(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        child = {"label": "child", "app_path": "other.html", "title": "Child", "width": 500, "height": 400,
                 "resizable": False, "parent": "main"}
        probe.value("create", window=child, thread="loop")
        probe.loaded("other.html", label="child")
        main_xid, child_xid = probe.value("xid", label="main"), probe.value("xid", label="child")
        self.assertIn(hex(main_xid), self.desktop.xprop(child_xid, "WM_TRANSIENT_FOR"))
        geometry = self.desktop.geometry(child_xid)
        self.assertEqual((geometry["width"], geometry["height"]), (500, 400))
        self.assertFalse(probe.value("prop", label="child", name="is_resizable"))
        for window, reason in [(child, "already exists"), (dict(child, label="bad label"), "may only hold"),
                               (dict(child, label="orphan", parent="nobody"), "does not exist")]:
            reply = probe.call("create", window=window)  # from another thread: waits for the loop
            self.assertFalse(reply["ok"])
            self.assertIn(reason, reply["error"])
        self.assertEqual(sorted(probe.value("list")), ["child", "main"])
        # A fixed-size window is maximised when asked (a game page's window).
        probe.value("batch", thread="loop", items=[
            {"cmd": "op", "label": "child", "op": "SetMaximizable", "flag": True},
            {"cmd": "op", "label": "child", "op": "Maximize"},
            {"cmd": "op", "label": "child", "op": "SetResizable", "flag": True}])
        wait_for(lambda: "MAXIMIZED_HORZ" in self.desktop.xprop(child_xid, "_NET_WM_STATE"), what="maximised")
        self.assertTrue(probe.value("prop", label="child", name="is_maximized"))
        self.assertTrue(probe.value("prop", label="child", name="is_resizable"))


class Operations(RuntimeProbeTest):
    def test_operations_and_queries_from_the_loop_and_other_threads(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        # On the loop thread: at once, with the outcome.
        results = probe.value("batch", thread="loop", items=[
            {"cmd": "op", "label": "main", "op": "SetTitle", "text": "on the loop"},
            {"cmd": "prop", "label": "main", "name": "title"},
            {"cmd": "op", "label": "main", "op": "SetMaximizable", "flag": False},
            {"cmd": "query", "label": "main", "query": "IsMaximizable"}])
        self.assertEqual([r["value"] for r in results], [None, "on the loop", None, False])
        xid = probe.value("xid", label="main")
        # The Motif hints leave out the maximise function (0x10).
        hints = self.desktop.xprop(xid, "_MOTIF_WM_HINTS").split("=")[1].split(",")
        self.assertEqual(int(hints[1], 16) & 0x10, 0)
        # A window manager that maximises it anyway is undone. Openbox handles
        # the two requests in order, so once "above" is set the maximise has been done.
        self.desktop.tool("wmctrl", "-i", "-r", hex(xid), "-b", "add,maximized_vert,maximized_horz")
        self.desktop.tool("wmctrl", "-i", "-r", hex(xid), "-b", "add,above")
        wait_for(lambda: "ABOVE" in self.desktop.xprop(xid, "_NET_WM_STATE"), what="above")
        wait_for(lambda: "MAXIMIZED" not in self.desktop.xprop(xid, "_NET_WM_STATE"), what="maximise undone")
        self.assertFalse(probe.value("prop", label="main", name="is_maximized"))
        # From another thread: queued in order; the query waits behind them.
        items = [{"cmd": "op", "label": "main", "op": "SetTitle", "text": f"t{i}"} for i in range(30)]
        items += [{"cmd": "op", "label": "main", "op": "SetMaximizable", "flag": True},
                  {"cmd": "op", "label": "main", "op": "SetFullscreen", "flag": True},
                  {"cmd": "query", "label": "main", "query": "IsFullscreen"},
                  {"cmd": "query", "label": "main", "query": "IsMaximizable"},
                  {"cmd": "prop", "label": "main", "name": "title"}]
        results = probe.value("batch", items=items)
        self.assertTrue(all(r["ok"] for r in results))
        self.assertEqual([r["value"] for r in results[-3:]], [True, True, "t29"])
        wait_for(lambda: "FULLSCREEN" in self.desktop.xprop(xid, "_NET_WM_STATE"), what="full screen")
        hints = self.desktop.xprop(xid, "_MOTIF_WM_HINTS").split("=")[1].split(",")
        self.assertEqual(int(hints[1], 16) & 0x10, 0x10)
        probe.value("op", label="main", op="SetFullscreen", flag=False)
        self.assertFalse(probe.value("query", label="main", query="IsFullscreen"))
        wait_for(lambda: "FULLSCREEN" not in self.desktop.xprop(xid, "_NET_WM_STATE"), what="full screen left")

    def test_unminimize_shows_a_minimised_and_hidden_window(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        xid = probe.value("xid", label="main")
        self.desktop.tool("xdotool", "windowminimize", str(xid))
        wait_for(lambda: probe.value("prop", label="main", name="is_minimized"), what="minimised")
        probe.value("op", label="main", op="Hide")
        wait_for(lambda: self.desktop.geometry(xid)["map_state"] == "IsUnMapped", what="hidden")
        self.assertFalse(probe.value("prop", label="main", name="is_visible"))
        probe.value("op", label="main", op="Unminimize")
        wait_for(lambda: self.desktop.geometry(xid)["map_state"] == "IsViewable", what="shown again")
        wait_for(lambda: not probe.value("prop", label="main", name="is_minimized"), what="not minimised")
        self.assertNotIn("HIDDEN", self.desktop.xprop(xid, "_NET_WM_STATE"))

    def test_a_closed_window_refuses_operations(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        child = probe.value("create", window={"label": "child", "app_path": "other.html"})
        probe.value("op", label="child", op="Close")
        probe.wait_event(lambda e: e.get("event") == "destroyed" and e["label"] == "child", what="child destroyed")
        for cmd, fields in [("op", {"op": "SetTitle", "text": "x"}), ("query", {"query": "IsFullscreen"}),
                            ("eval", {"script": "1"}), ("prop", {"name": "title"})]:
            for thread in ("loop", "worker"):
                reply = probe.call(cmd, window_id=child["id"], label="child", thread=thread, **fields)
                self.assertFalse(reply["ok"], (cmd, thread))
                self.assertIn("does not exist", reply["error"])

    def test_mute_through_the_native_view(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        self.assertTrue(probe.value("mute", label="main", on=True))
        self.assertFalse(probe.value("mute", label="main", on=False, thread="loop"))


class CloseRequests(RuntimeProbeTest):
    def test_a_listener_vetoes_close_requests(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        xid = probe.value("xid", label="main")
        probe.value("veto", label="main", on=True)
        probe.value("op", label="main", op="Close")
        probe.wait_event(lambda e: e.get("event") == "close_requested" and e["vetoed"], what="vetoed close")
        # The window's own close box goes the same way.
        self.desktop.tool("wmctrl", "-i", "-c", hex(xid))
        wait_for(lambda: len([e for e in probe.events if e.get("event") == "close_requested"]) == 2,
                 what="second close request")
        self.assertEqual(probe.value("list"), ["main"])
        self.assertFalse(any(e.get("event") == "destroyed" for e in probe.events))
        # Without a veto the window goes; with it the last window, the program.
        probe.value("veto", label="main", on=False)
        self.desktop.tool("wmctrl", "-i", "-c", hex(xid))
        probe.wait_event(lambda e: e.get("event") == "destroyed", what="destroyed")
        self.assertEqual(probe.wait_exit(), 0)


class Dialogs(RuntimeProbeTest):
    def find_dialog(self, title):
        return str(self.desktop.find_window(name="^" + title + "$", visible=False, timeout=TIMEOUT))

    def test_message_boxes_from_a_worker_and_from_the_loop(self):
        probe = self.start({"windows": [MAIN]})
        probe.loaded("index.html")
        # From a worker: Return answers the OK button, Escape closes the box.
        for key, expected in [("Return", True), ("Escape", False)]:
            ident = probe.send("msgbox", thread="spawn", title="confirm-box", message="确认要关闭该应用吗?",
                               ok_label="最小化到系统托盘", cancel_label="关闭应用")
            xid = self.find_dialog("confirm-box")
            self.desktop.tool("xdotool", "windowactivate", "--sync", xid, "key", key)
            self.assertEqual(probe.answer(ident)["value"], expected, key)
            wait_for(lambda: not self.desktop.search(name="^confirm-box$", visible=False), what="dialog gone")
        # On the loop thread the box runs nested: the loop still answers.
        ident = probe.send("msgbox", thread="loop", title="loop-box", message="on the loop")
        xid = self.find_dialog("loop-box")
        self.assertEqual(probe.value("prop", label="main", name="title"), "Zelqa游戏盒子")
        self.desktop.tool("xdotool", "windowactivate", "--sync", xid, "key", "Return")
        self.assertTrue(probe.answer(ident)["value"])


if __name__ == "__main__":
    main()
