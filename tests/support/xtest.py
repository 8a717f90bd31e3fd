"""Helpers shared by the tests that run real windows under Xvfb."""

import os
import socket
import time


def wait_until(condition, timeout, what="condition", interval=0.02):
    """Polls `condition` until it gives a true value, which it returns; an
    upper bound for conditions on a loaded machine, never a fixed sleep."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def free_display(low, high):
    """A display number in [low, high) that no X server holds, the search
    starting at a point that depends on the process id so that tests running
    side by side rarely meet. Xvfb's own choice (-displayfd alone) looks only
    at lock files, but a server whose lock file is out of sight (another /tmp)
    still holds the abstract socket, which X clients try first: they would
    reach that server instead of ours."""
    span = high - low
    for offset in range(span):
        number = low + (os.getpid() + offset) % span
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.bind("\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            continue
        finally:
            probe.close()
        return number
    raise RuntimeError("no free X display number")


def press_keycode(display, keycode):
    """Presses and releases one key by its key code, as the keyboard does
    (XTEST): for keys that xdotool, which goes by key symbol, cannot choose."""
    import ctypes
    import ctypes.util
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open the display " + display)
    try:
        xtst.XTestFakeKeyEvent(dpy, keycode, 1, 0)
        xtst.XTestFakeKeyEvent(dpy, keycode, 0, 0)
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)
