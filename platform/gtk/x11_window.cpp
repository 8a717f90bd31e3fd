/*
 * Sets X11 window state (theme variant, an audio-muted property, the last user time) on a
 * GdkWindow through GDK's X11 backend and Xlib; each function returns without effect for a null or
 * non-X11 window.
 */
#include "x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace webshell::gtk {

void set_x11_theme_variant(GdkWindow* window, bool dark) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  static char dark_name[] = "dark";
  static char light_name[] = "light";
  gdk_x11_window_set_theme_variant(window, dark ? dark_name : light_name);
}

void set_x11_audio_muted(GdkWindow* window, bool muted) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  GdkDisplay* display = gdk_window_get_display(window);
  long value = muted ? 1 : 0;  // format-32 properties are passed as longs
  // PropModeReplace with a count of one stores a single CARDINAL, overwriting any earlier value;
  // the atom is looked up by name for this window's display.
  XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window),
                  gdk_x11_get_xatom_by_name_for_display(display, "_WEBSHELL_AUDIO_MUTED"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
}

void set_x11_user_time(GdkWindow* window, std::uint32_t time) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  gdk_x11_window_set_user_time(window, time);
}

}  // namespace webshell::gtk
