#!/usr/bin/python3
"""Prints what the accessibility tree shows of one process's windows, as JSON.

  a11y_probe.py PID

The process must run with the accessibility bridge on and share the session
bus given in DBUS_SESSION_BUS_ADDRESS. Each top-level window (dialogs, menus,
frames) comes as {"role", "name", "showing", "extents", "items"}; "items"
lists the labels, buttons and menu entries inside it in tree order, each
{"role", "name", "showing", "extents"} with extents [x, y, width, height] on
the screen. Web documents are not entered: only the native widgets count.

Runs under the system Python, which has the GObject bindings of AT-SPI."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

ITEM_ROLES = {"label", "push button", "menu item", "check menu item", "radio menu item", "menu", "text"}
OPAQUE_ROLES = {"document web", "document frame"}


def extents(node):
    try:
        r = node.get_extents(Atspi.CoordType.SCREEN)
        return [r.x, r.y, r.width, r.height]
    except Exception:
        return None


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def describe(node):
    return {"role": node.get_role_name(), "name": node.get_name() or "", "showing": showing(node),
            "extents": extents(node)}


def collect(node, items, depth=0):
    if depth > 30:
        return
    for i in range(node.get_child_count()):
        try:
            child = node.get_child_at_index(i)
            role = child.get_role_name() if child is not None else None
        except Exception:
            continue
        if child is None or role in OPAQUE_ROLES:
            continue
        if role in ITEM_ROLES:
            items.append(describe(child))
        collect(child, items, depth + 1)


def main():
    pid = int(sys.argv[1])
    windows = []
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is None:
                continue
            entry = describe(window)
            entry["items"] = []
            collect(window, entry["items"])
            windows.append(entry)
    json.dump(windows, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
