#!/usr/bin/env python3
"""Another program that holds a global key: grabs KEYSYM (e.g. F11) on the
root window with no modifier, prints "grabbed" once the X server has taken
the grab, and keeps it until it is ended. Exit code 3 when the grab is
refused (someone else holds it).

    grab_key.py KEYSYM

Plain Xlib through ctypes (support/xlib.py)."""

import ctypes
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.xlib import xlib  # noqa: E402

GrabModeAsync = 1
BadAccess = 10


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


def main():
    keysym_name = sys.argv[1].encode()
    x11 = xlib()

    errors = []
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))

    def on_error(_display, event):
        errors.append(event.contents.error_code)
        return 0
    handler = handler_type(on_error)
    x11.XSetErrorHandler(handler)

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("grab_key: cannot open the display")
    root = x11.XDefaultRootWindow(display)
    keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(keysym_name))
    x11.XGrabKey(display, keycode, 0, root, 0, GrabModeAsync, GrabModeAsync)
    x11.XSync(display, 0)
    if errors:
        print("refused: X error %d" % errors[0], flush=True)
        sys.exit(3)
    print("grabbed", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
