#!/usr/bin/env python3
"""Another program that holds a global key: grabs KEYSYM (e.g. F11) on the
root window with no modifier, prints "grabbed" once the X server has taken
the grab, and keeps it until it is ended. Exit code 3 when the grab is
refused (someone else holds it).

    grab_key.py KEYSYM

Plain Xlib through ctypes: libX11 is on every desktop these tests run on, so
no binding package is needed."""

import ctypes
import ctypes.util
import signal
import sys

GrabModeAsync = 1
BadAccess = 10


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


def main():
    keysym_name = sys.argv[1].encode()
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                             ctypes.c_int, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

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
