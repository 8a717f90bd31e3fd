// The few X11-specific window calls, kept apart: Xlib's macros (Status, None)
// clash with the shell's names.
#pragma once

#include <gdk/gdk.h>

namespace webshell::gtk {

// Sets the window's _GTK_THEME_VARIANT ("dark" or "light"), which the window
// manager's frame follows. Does nothing off X11.
void set_x11_theme_variant(GdkWindow* window, bool dark);

}  // namespace webshell::gtk
