// Windows made from a WindowDefinition, and the signals that report their events.
#include <cstdint>
#include <memory>

#include "gtk_runtime.hpp"
#include "local_origin.hpp"
#include "web_view.hpp"
#include "webshell/guard.hpp"
#include "x11_window.hpp"

namespace webshell::gtk {

namespace {

Result<std::string> page_address(const WindowUrl& url) {
  switch (url.kind) {
    case WindowUrl::Kind::App:
      return local_origin_url(url.app_path);
    case WindowUrl::Kind::External:
    case WindowUrl::Kind::CustomProtocol:
      if (!url.url) return make_error("the window's URL is missing");
      return url.url->href();
  }
  return make_error("unknown kind of window URL");
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The close box: a close request that the listeners may refuse; the window
  // is destroyed by request_close when nobody does.
  guarded("close box", [&] { current_runtime()->request_close(id_of(data)); });
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  guarded("window destroyed", [&] { current_runtime()->window_destroyed(id_of(data)); });
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  guarded("window state", [&] {
    auto* state = current_runtime()->window_state(id_of(data));
    if (!state) return;
    state->state = event->new_window_state;
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
      state->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
      bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      // Not every window manager hides the maximise button of a window that
      // may not be maximised (openbox ignores the hint): undo what it did.
      if (maximized && !state->maximizable && !state->maximize_asked) gtk_window_unmaximize(state->window);
      if (!maximized) state->maximize_asked = false;
    }
  });
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  guarded("configure", [&] {
    auto* rt = current_runtime();
    auto* state = rt->window_state(id_of(data));
    if (!state) return;
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    bool resized = w != state->width || h != state->height;
    bool moved = x != state->x || y != state->y;
    state->width = w, state->height = h, state->x = x, state->y = y;
    if (resized) rt->notify_listeners(state->id, WindowEventInfo::Kind::Resized);
    if (moved && rt->window_state(id_of(data)))
      rt->notify_listeners(id_of(data), WindowEventInfo::Kind::Moved);
  });
  return FALSE;
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus*, gpointer data) {
  guarded("focus", [&] { current_runtime()->notify_listeners(id_of(data), WindowEventInfo::Kind::Focused); });
  return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  guarded("scale factor", [&] {
    current_runtime()->notify_listeners(id_of(data), WindowEventInfo::Kind::ScaleFactorChanged);
  });
}

void on_realize(GtkWidget* widget, gpointer data) {
  guarded("realize", [&] {
    auto* state = current_runtime()->window_state(id_of(data));
    if (!state) return;
    apply_window_functions(*state);
    if (state->theme) set_x11_theme_variant(gtk_widget_get_window(widget), *state->theme == Theme::Dark);
  });
}

// The window's events, reported to the runtime by the window's id.
void connect_window_signals(GtkWindow* window, WindowId id) {
  gpointer data = id_data(id);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), data);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), data);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), data);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), data);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_change), data);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_change), data);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor), data);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), data);
}

// The window's size and place: the default size, centred or placed, and the
// size limits as hints to the window manager.
void apply_geometry(GtkWindow* window, const WindowDefinition& def, const WindowPixels& pixels) {
  gtk_window_set_default_size(window, pixels.width, pixels.height);
  if (def.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (pixels.x && pixels.y) gtk_window_move(window, *pixels.x, *pixels.y);
  if (!pixels.min_width && !pixels.min_height && !pixels.max_width && !pixels.max_height) return;
  GdkGeometry geometry{};
  int mask = 0;
  if (pixels.min_width || pixels.min_height) {
    geometry.min_width = pixels.min_width.value_or(0);
    geometry.min_height = pixels.min_height.value_or(0);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (pixels.max_width || pixels.max_height) {
    geometry.max_width = pixels.max_width.value_or(G_MAXINT16);
    geometry.max_height = pixels.max_height.value_or(G_MAXINT16);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(mask));
}

// What the window manager is told of the window: its frame and buttons,
// focus, stacking, task bar and workspaces, and its parent.
void apply_window_manner(GtkWindow* window, const WindowDefinition& def, GtkWindow* parent) {
  gtk_window_set_resizable(window, def.resizable);
  gtk_window_set_deletable(window, def.closable);
  gtk_window_set_decorated(window, def.decorations);
  gtk_window_set_focus_on_map(window, def.focus);
  gtk_window_set_accept_focus(window, def.focusable);
  gtk_window_set_keep_above(window, def.always_on_top);
  gtk_window_set_keep_below(window, def.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
  if (def.visible_on_all_workspaces) gtk_window_stick(window);
  if (parent) {
    gtk_window_set_transient_for(window, parent);
    gtk_window_set_destroy_with_parent(window, TRUE);
  }
}

// The window's own state, from its definition.
std::unique_ptr<WindowState> new_window_state(WindowId id, const WindowDefinition& def) {
  auto state = std::make_unique<WindowState>();
  state->id = id;
  state->label = def.label;
  state->maximizable = def.maximizable;
  state->minimizable = def.minimizable;
  state->always_on_top = def.always_on_top;
  state->theme = def.theme;
  if (def.opener) state->blank_origin = DocumentOrigin{def.opener->url, def.opener->local};
  return state;
}

// Shows the window as its definition asks: maximised, full screen, visible.
void show_as_defined(WindowState& state, const WindowDefinition& def) {
  if (def.maximized) {
    state.maximize_asked = true;
    gtk_window_maximize(state.window);
  }
  if (def.fullscreen) {
    state.fullscreen = true;
    gtk_window_fullscreen(state.window);
  }
  if (def.visible) gtk_widget_show(GTK_WIDGET(state.window));
}

}  // namespace

// The window manager's maximise, minimise and close buttons follow the flags
// through the Motif function hints. They are listed one by one: some window
// managers (openbox) ignore the "all but these" form.
void apply_window_functions(WindowState& state) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(state.window));
  if (!gdk_window) return;  // applied at realize
  int functions = GDK_FUNC_MOVE | GDK_FUNC_RESIZE;
  if (state.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (state.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (gtk_window_get_deletable(state.window)) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk_window, GdkWMFunction(functions));
}

GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const IconImage& image) {
  const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) return nullptr;
  GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height), int(image.width) * 4));
}

void prefer_dark_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  // Setting it again, even to the same value, makes the toolkit parse its
  // whole theme once more.
  if (!dark) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

// What a definition needs before anything is made of it.
struct GtkRuntime::CheckedDefinition {
  WindowPixels pixels;
  GtkWindow* parent = nullptr;
  std::string address;  // of the first page
};

Result<GtkRuntime::CheckedDefinition> GtkRuntime::check_definition(const WindowDefinition& def) {
  if (!valid_window_label(def.label))
    return make_error("window label `" + def.label +
                      "` may only hold letters, digits, `-`, `/`, `:` and `_`");
  if (find_window(def.label)) return make_error("a window with label `" + def.label + "` already exists");
  CheckedDefinition checked;
  ASSIGN_OR_RETURN(checked.pixels, window_pixels(def));
  if (def.parent) {
    auto found = find_window(*def.parent);
    if (!found) return make_error("parent window `" + *def.parent + "` does not exist");
    checked.parent = window_state(found->id)->window;
  }
  ASSIGN_OR_RETURN(checked.address, page_address(def.url));
  return checked;
}

void GtkRuntime::register_window(std::unique_ptr<WindowState> state) {
  const WindowId id = state->id;
  std::string label = state->label;
  windows_.emplace(id, std::move(state));
  std::lock_guard lock(registry_mutex_);
  labels_.emplace(id, std::move(label));
}

Result<WindowInfo> GtkRuntime::do_create_window(const WindowDefinition& def) {
  assert_loop_thread("do_create_window");
  ASSIGN_OR_RETURN(const CheckedDefinition checked, check_definition(def));
  auto owned = new_window_state(next_id_++, def);
  WindowState& state = *owned;

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  state.window = window;
  gtk_window_set_title(window, def.title.c_str());
  apply_geometry(window, def, checked.pixels);
  apply_window_manner(window, def, checked.parent);
  if (context_.default_window_icon) {
    if (auto icon = pixbuf_from_rgba(*context_.default_window_icon)) gtk_window_set_icon(window, icon.get());
  }
  // Pages follow the toolkit's dark preference for prefers-color-scheme.
  if (def.theme == Theme::Dark) prefer_dark_theme();

  auto view = make_web_view(*this, state, def);
  if (!view) {
    gtk_widget_destroy(GTK_WIDGET(window));
    return view.error();
  }
  state.view = *view;
  // A window that cannot be resized takes the size its content asks for.
  if (!def.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(state.view), checked.pixels.width, checked.pixels.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state.view));
  gtk_widget_show(GTK_WIDGET(state.view));

  connect_window_signals(window, state.id);
  WindowInfo info{state.id, state.label};
  register_window(std::move(owned));
  show_as_defined(state, def);
  load_page(*this, state, checked.address);
  return info;
}

}  // namespace webshell::gtk
