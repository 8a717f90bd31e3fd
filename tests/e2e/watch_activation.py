#!/usr/bin/env python3
"""Watches the requests to bring a window forward: every _NET_ACTIVE_WINDOW
message sent to the root window (programs send it to every client that
listens for substructure changes there, the window manager and this one).

    watch_activation.py

Prints "ready" once it listens, then one line per message:
    active WINDOW SOURCE TIME       (decimal; SOURCE 1 is a program, 2 a pager)
and, on each SIGUSR1, the X server's time at that moment:
    time TIME
Plain Xlib through ctypes (support/xlib.py)."""

import ctypes
import os
import select
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.xlib import xlib  # noqa: E402

SubstructureNotifyMask = 1 << 19
PropertyChangeMask = 1 << 22
ClientMessage = 33
PropertyNotify = 28
PropModeReplace = 0
XA_CARDINAL = 6


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XPropertyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("atom", ctypes.c_ulong),
                ("time", ctypes.c_ulong), ("state", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent), ("xproperty", XPropertyEvent),
                ("pad", ctypes.c_long * 24)]


def main():
    x11 = xlib()

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("watch_activation: cannot open the display")
    root = x11.XDefaultRootWindow(display)
    active = x11.XInternAtom(display, b"_NET_ACTIVE_WINDOW", 0)
    mark = x11.XInternAtom(display, b"_ZELQA_TEST_TIME_MARK", 0)
    clock = x11.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    x11.XSelectInput(display, root, SubstructureNotifyMask)
    x11.XSelectInput(display, clock, PropertyChangeMask)
    x11.XSync(display, 0)

    marks = []
    signal.signal(signal.SIGUSR1, lambda *_: marks.append(True))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)
    fd = x11.XConnectionNumber(display)
    event = XEvent()
    value = ctypes.c_long(0)
    while True:
        while marks:
            marks.pop()
            # A property change comes back with the server's time.
            x11.XChangeProperty(display, clock, mark, XA_CARDINAL, 32, PropModeReplace, ctypes.byref(value), 1)
            x11.XFlush(display)
        select.select([fd], [], [], 0.05)
        while x11.XPending(display):
            x11.XNextEvent(display, ctypes.byref(event))
            if event.type == ClientMessage and event.xclient.message_type == active:
                print("active %d %d %d" % (event.xclient.window, event.xclient.l[0],
                                           event.xclient.l[1] & 0xFFFFFFFF), flush=True)
            elif event.type == PropertyNotify and event.xproperty.window == clock:
                print("time %d" % event.xproperty.time, flush=True)


if __name__ == "__main__":
    main()
