// The few X11-specific window calls, kept apart: Xlib's macros (Status, None)
// clash with the shell's names.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>

namespace webshell::gtk {

// Sets the window's _GTK_THEME_VARIANT ("dark" or "light"), which the window
// manager's frame follows. Does nothing off X11.
void set_x11_theme_variant(GdkWindow* window, bool dark);

// Sets the window's _WEBSHELL_AUDIO_MUTED (CARDINAL, 1 or 0): whether the
// page audio of its web view is muted. Nothing on the desktop reads it; it
// makes the web view's mute state a fact that can be checked from outside
// the program, like the window's other properties. Does nothing off X11.
void set_x11_audio_muted(GdkWindow* window, bool muted);

// Records `time` (an X server time) as the window's last user interaction
// (_NET_WM_USER_TIME) and as the toolkit's latest user time, so that the window
// manager weighs the window's next activation against it. Does nothing off
// X11 or for an unrealised window.
void set_x11_user_time(GdkWindow* window, std::uint32_t time);

}  // namespace webshell::gtk
