"""Plain Xlib through ctypes for the test programs that speak X themselves:
libX11 is on every desktop these tests run on, so no binding package is
needed. `xlib()` loads it once with the prototypes of the calls they make."""

import ctypes
import ctypes.util

_c = ctypes
_DISPLAY = _c.c_void_p
_WINDOW = _ATOM = _KEYSYM = _c.c_ulong

# name: (result type, argument types); None for an int result.
_PROTOTYPES = {
    "XOpenDisplay": (_DISPLAY, [_c.c_char_p]),
    "XCloseDisplay": (None, [_DISPLAY]),
    "XDefaultRootWindow": (_WINDOW, [_DISPLAY]),
    "XInternAtom": (_ATOM, [_DISPLAY, _c.c_char_p, _c.c_int]),
    "XGetSelectionOwner": (_WINDOW, [_DISPLAY, _ATOM]),
    "XStringToKeysym": (_KEYSYM, [_c.c_char_p]),
    "XKeysymToKeycode": (_c.c_ubyte, [_DISPLAY, _KEYSYM]),
    "XGrabKey": (None, [_DISPLAY, _c.c_int, _c.c_uint, _WINDOW, _c.c_int, _c.c_int, _c.c_int]),
    "XSelectInput": (None, [_DISPLAY, _WINDOW, _c.c_long]),
    "XCreateSimpleWindow": (_WINDOW, [_DISPLAY, _WINDOW] + [_c.c_int] * 2 + [_c.c_uint] * 3 + [_c.c_ulong] * 2),
    "XChangeProperty": (None, [_DISPLAY, _WINDOW, _ATOM, _ATOM, _c.c_int, _c.c_int, _c.c_void_p, _c.c_int]),
    "XConnectionNumber": (None, [_DISPLAY]),
    "XPending": (None, [_DISPLAY]),
    "XNextEvent": (None, [_DISPLAY, _c.c_void_p]),
    "XFlush": (None, [_DISPLAY]),
    "XSync": (None, [_DISPLAY, _c.c_int]),
}

_loaded = None


def xlib():
    """libX11, its calls above declared."""
    global _loaded
    if _loaded is None:
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        for name, (result, arguments) in _PROTOTYPES.items():
            function = getattr(x11, name)
            if result is not None:
                function.restype = result
            function.argtypes = arguments
        _loaded = x11
    return _loaded
