// Window operations and read-only facts, on the event-loop thread.
#include "gtk_runtime.hpp"
#include "user_time.hpp"
#include "x11_window.hpp"

namespace webshell::gtk {

namespace {

bool has_state(const WindowState& state, GdkWindowState flag) { return (state.state & flag) != 0; }

// Maps, raises and focuses the window. Asked for by a key press or a click
// (a global key, the tray icon), it carries that input's time, which strict
// window managers require before they hand over the focus; otherwise the
// toolkit's own latest user time.
void bring_forward(GtkWindow* window) {
  const std::uint32_t time = current_user_time();
  if (time != 0) set_x11_user_time(gtk_widget_get_window(GTK_WIDGET(window)), time);
  gtk_window_present_with_time(window, time != 0 ? time : GDK_CURRENT_TIME);
}

}  // namespace

Status GtkRuntime::apply_window_op(WindowState& state, const WindowOp& op) {
  GtkWindow* window = state.window;
  switch (op.kind) {
    case WindowOp::Kind::Show:
      if (!gtk_widget_get_visible(GTK_WIDGET(window))) {
        // Showing does not take the focus: SetFocus does. Windows shown one
        // after another (the tray brings back every window, then focuses
        // "main") would otherwise leave the focus with whichever the window
        // manager mapped last.
        const gboolean focus_on_map = gtk_window_get_focus_on_map(window);
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_widget_show(GTK_WIDGET(window));
        gtk_window_set_focus_on_map(window, focus_on_map);
      }
      return {};
    case WindowOp::Kind::Hide:
      gtk_widget_hide(GTK_WIDGET(window));
      return {};
    case WindowOp::Kind::Unminimize:
      // A hidden window that was iconified maps iconified again unless it is
      // deiconified first; presenting then maps and raises it.
      gtk_window_deiconify(window);
      bring_forward(window);
      return {};
    case WindowOp::Kind::SetFocus:
      if (gtk_widget_get_visible(GTK_WIDGET(window))) bring_forward(window);
      return {};
    case WindowOp::Kind::Close:
      request_close(state.id);
      return {};
    case WindowOp::Kind::Maximize:
      if (!gtk_window_get_resizable(window)) {
        // Window managers refuse to maximise a window whose size hints fix
        // its size, so maximising makes the window resizable.
        gtk_widget_set_size_request(GTK_WIDGET(state.view), -1, -1);
        gtk_window_set_resizable(window, TRUE);
        // Hand the new size hints to the window manager now, ahead of the
        // maximise request; GTK would send them only at the next layout.
        gtk_container_check_resize(GTK_CONTAINER(window));
      }
      state.maximize_asked = true;
      gtk_window_maximize(window);
      return {};
    case WindowOp::Kind::SetFullscreen:
      state.fullscreen = op.flag;
      if (op.flag)
        gtk_window_fullscreen(window);
      else
        gtk_window_unfullscreen(window);
      return {};
    case WindowOp::Kind::SetMaximizable:
      state.maximizable = op.flag;
      apply_window_functions(state);
      return {};
    case WindowOp::Kind::SetResizable:
      if (op.flag) {
        gtk_widget_set_size_request(GTK_WIDGET(state.view), -1, -1);
      } else {
        int w = 0, h = 0;
        gtk_window_get_size(window, &w, &h);
        gtk_widget_set_size_request(GTK_WIDGET(state.view), w, h);
      }
      gtk_window_set_resizable(window, op.flag);
      return {};
    case WindowOp::Kind::SetTitle:
      gtk_window_set_title(window, op.text.c_str());
      return {};
  }
  return make_error("unknown window operation");
}

Result<nlohmann::json> GtkRuntime::window_fact(WindowState& state, std::string_view name) {
  GtkWindow* window = state.window;
  GtkWidget* widget = GTK_WIDGET(window);
  int scale = gtk_widget_get_scale_factor(widget);
  auto physical_size = [&](int w, int h) {
    return nlohmann::json{{"width", w * scale}, {"height", h * scale}};
  };
  auto physical_position = [&](int x, int y) { return nlohmann::json{{"x", x * scale}, {"y", y * scale}}; };
  GdkWindow* gdk_window = gtk_widget_get_window(widget);

  if (name == "title")
    return nlohmann::json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
  if (name == "label") return nlohmann::json(state.label);
  if (name == "scale_factor") return nlohmann::json(double(scale));
  if (name == "inner_size") {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return physical_size(w, h);
  }
  if (name == "outer_size") {
    if (gdk_window) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk_window, &frame);
      return nlohmann::json{{"width", frame.width}, {"height", frame.height}};  // already physical
    }
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return physical_size(w, h);
  }
  if (name == "inner_position") {
    int x = 0, y = 0;
    if (gdk_window)
      gdk_window_get_origin(gdk_window, &x, &y);
    else
      gtk_window_get_position(window, &x, &y);
    return physical_position(x, y);
  }
  if (name == "outer_position") {
    if (gdk_window) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk_window, &frame);
      return nlohmann::json{{"x", frame.x}, {"y", frame.y}};
    }
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    return physical_position(x, y);
  }
  if (name == "is_fullscreen") return nlohmann::json(state.fullscreen);
  if (name == "is_maximized") return nlohmann::json(gtk_window_is_maximized(window) != FALSE);
  if (name == "is_minimized") return nlohmann::json(has_state(state, GDK_WINDOW_STATE_ICONIFIED));
  if (name == "is_visible") return nlohmann::json(gtk_widget_get_visible(widget) != FALSE);
  if (name == "is_focused") return nlohmann::json(gtk_window_is_active(window) != FALSE);
  if (name == "is_decorated") return nlohmann::json(gtk_window_get_decorated(window) != FALSE);
  if (name == "is_resizable") return nlohmann::json(gtk_window_get_resizable(window) != FALSE);
  if (name == "is_maximizable") return nlohmann::json(state.maximizable);
  if (name == "is_minimizable") return nlohmann::json(state.minimizable);
  if (name == "is_closable") return nlohmann::json(gtk_window_get_deletable(window) != FALSE);
  if (name == "is_enabled") return nlohmann::json(gtk_widget_get_sensitive(widget) != FALSE);
  if (name == "is_always_on_top") return nlohmann::json(state.always_on_top);
  if (name == "theme") {
    if (state.theme) return nlohmann::json(*state.theme == Theme::Dark ? "dark" : "light");
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return nlohmann::json(dark ? "dark" : "light");
  }
  return make_error(std::string(name) + " is not supported on this platform");
}

}  // namespace webshell::gtk
