#include "x11_window.hpp"

#include <gdk/gdkx.h>

namespace webshell::gtk {

void set_x11_theme_variant(GdkWindow* window, bool dark) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  static char dark_name[] = "dark";
  static char light_name[] = "light";
  gdk_x11_window_set_theme_variant(window, dark ? dark_name : light_name);
}

}  // namespace webshell::gtk
