// The tray icon: a GtkStatusIcon with a GtkMenu.
//
// GtkStatusIcon is deprecated in GTK 3, but it is GTK's only implementation
// of the X11 system tray protocol that tray hosts such as trayer speak; the
// deprecation warnings are silenced where it is used.
#include "tray_icon.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's macro for int would hide webshell::Status

#include <set>
#include <string>
#include <utility>

#include "gtk_runtime.hpp"
#include "user_time.hpp"
#include "webshell/guard.hpp"

namespace webshell::gtk {

namespace {

constexpr std::uint32_t kMaxIconSide = 1024;

// Ids of the icons shown now (event-loop thread only).
std::set<std::string>& live_ids() {
  static std::set<std::string> ids;
  return ids;
}

Status check_ids(const std::vector<MenuEntry>& entries) {
  std::set<std::string_view> seen;
  for (const auto& e : entries) {
    if (!seen.insert(e.id).second) return make_error("the menu holds the id \"" + e.id + "\" twice");
  }
  return {};
}

// A copy of the picture; GdkPixbuf wants its own pixels.
Result<GObjectPtr<GdkPixbuf>> make_pixbuf(const IconImage& image) {
  const std::uint64_t size = std::uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide || image.height > kMaxIconSide ||
      image.rgba.size() != size) {
    return make_error("the tray image's pixels do not match its size " + std::to_string(image.width) + "x" +
                      std::to_string(image.height));
  }
  auto pixbuf = pixbuf_from_rgba(image);
  if (!pixbuf) return make_error("cannot make the tray image");
  return pixbuf;
}

std::optional<MouseButton> button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY:
      return MouseButton::Left;
    case GDK_BUTTON_MIDDLE:
      return MouseButton::Middle;
    case GDK_BUTTON_SECONDARY:
      return MouseButton::Right;
    default:
      return std::nullopt;
  }
}

}  // namespace

Result<MenuEntry> check_menu_entry(MenuEntry entry) {
  if (entry.accelerator) return make_error("menu accelerators are not supported on this platform");
  return entry;
}

Result<TrayMenu> check_tray_menu(std::vector<MenuEntry> entries) {
  RETURN_IF_ERROR(check_ids(entries));
  return TrayMenu{std::move(entries)};
}

struct TrayIcon::Impl {
  struct Item {
    Impl* owner = nullptr;
    std::string id;
    GtkWidget* widget = nullptr;
    bool checkable = false;
  };

  std::string id;
  TrayCallbacks callbacks;
  bool left_click_opens_menu = false;
  GObjectPtr<GtkStatusIcon> icon;
  GtkWidget* plug = nullptr;   // the icon's widget in the tray
  GObjectPtr<GtkWidget> menu;  // a reference of our own: a menu has no parent
  std::vector<std::unique_ptr<Item>> items;
  bool registered = false;

  ~Impl() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (plug != nullptr) g_signal_handlers_disconnect_by_data(plug, this);
    if (icon) {
      g_signal_handlers_disconnect_by_data(icon.get(), this);
      gtk_status_icon_set_visible(icon.get(), FALSE);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (menu) gtk_widget_destroy(menu.get());
    if (registered) live_ids().erase(id);
  }

  void report(TrayEventKind kind, MouseButton button, ButtonState state, double x, double y) {
    auto callback = callbacks.on_pointer_event;  // a copy: the handler may remove the icon
    if (!callback) return;
    TrayPointerEvent event;
    event.id = id;
    event.kind = kind;
    event.button = button;
    event.button_state = state;
    event.x = x;
    event.y = y;
    guarded("tray pointer handler failed", [&] { callback(event); });
  }

  void build_menu(const TrayMenu& spec) {
    menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const auto& entry : spec.entries) {
      auto item = std::make_unique<Item>();
      item->owner = this;
      item->id = entry.id;
      item->checkable = entry.checkable;
      if (entry.checkable) {
        item->widget = gtk_check_menu_item_new_with_label(entry.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget), entry.checked);
      } else {
        item->widget = gtk_menu_item_new_with_label(entry.label.c_str());
      }
      gtk_widget_set_sensitive(item->widget, entry.enabled);
      // A check item inverts its mark in its class handler, which runs before
      // this one: the selection is delivered with the mark already inverted.
      g_signal_connect(item->widget, "activate", G_CALLBACK(&Impl::on_activate), item.get());
      gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), item->widget);
      gtk_widget_show(item->widget);
      items.push_back(std::move(item));
    }
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    auto callback = item->owner->callbacks.on_menu_selection;
    if (!callback) return;
    MenuSelection selection{item->id};
    guarded("tray menu handler failed", [&] { callback(selection); });
  }

  void popup(const GdkEventButton* event) {
    if (!menu) return;
    gtk_menu_popup_at_pointer(GTK_MENU(menu.get()), reinterpret_cast<const GdkEvent*>(event));
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto button = button_of(event->button);
    if (!button) return FALSE;
    // Windows that the handler brings forward carry the click's time.
    UserTimeScope click_time(event->time);
    if (event->type == GDK_BUTTON_PRESS) {
      self->report(TrayEventKind::Click, *button, ButtonState::Down, event->x_root, event->y_root);
    } else if (event->type == GDK_2BUTTON_PRESS) {
      self->report(TrayEventKind::DoubleClick, *button, ButtonState::Down, event->x_root, event->y_root);
    }
    return TRUE;  // no "activate" or "popup-menu" of the status icon: the menu is ours
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto button = button_of(event->button);
    if (!button) return FALSE;
    const double x = event->x_root, y = event->y_root;
    const bool opens_menu =
        *button == MouseButton::Right || (*button == MouseButton::Left && self->left_click_opens_menu);
    GdkEventPtr copy(opens_menu ? gdk_event_copy(reinterpret_cast<GdkEvent*>(event)) : nullptr);
    {
      UserTimeScope click_time(event->time);
      self->report(TrayEventKind::Click, *button, ButtonState::Up, x, y);
    }
    // `self` may be gone if the handler removed the icon; the menu opens only
    // while the icon that was clicked still exists.
    if (copy && alive(self)) self->popup(&copy->button);
    return TRUE;
  }

  // True while the Impl exists; asked after handlers that may destroy it.
  static bool alive(const Impl* impl);

  static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event->type == GDK_ENTER_NOTIFY) {
      self->report(TrayEventKind::Enter, MouseButton::Left, ButtonState::Up, event->x_root, event->y_root);
    } else {
      self->report(TrayEventKind::Leave, MouseButton::Left, ButtonState::Up, event->x_root, event->y_root);
    }
    return FALSE;
  }

  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    static_cast<Impl*>(data)->report(TrayEventKind::Move, MouseButton::Left, ButtonState::Up, event->x_root,
                                     event->y_root);
    return FALSE;
  }
};

namespace {
std::set<const TrayIcon::Impl*>& live_impls() {
  static std::set<const TrayIcon::Impl*> impls;
  return impls;
}
}  // namespace

bool TrayIcon::Impl::alive(const Impl* impl) { return live_impls().count(impl) != 0; }

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { live_impls().insert(impl_.get()); }
TrayIcon::~TrayIcon() { live_impls().erase(impl_.get()); }
const std::string& TrayIcon::id() const { return impl_->id; }

std::optional<bool> TrayIcon::checked(std::string_view entry_id) const {
  for (const auto& item : impl_->items) {
    if (item->checkable && item->id == entry_id) {
      return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->widget)) != FALSE;
    }
  }
  return std::nullopt;
}

unsigned long TrayIcon::x11_window() const {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_status_icon_get_x11_window_id(impl_->icon.get());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::build(const TraySpec& spec, TrayCallbacks callbacks) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return make_error("the tray needs an X11 display");
  if (live_ids().count(spec.id) != 0) return make_error("a tray icon with the id \"" + spec.id + "\" exists");
  if (spec.menu) RETURN_IF_ERROR(check_ids(spec.menu->entries));
  GObjectPtr<GdkPixbuf> pixbuf;
  if (spec.icon) {
    ASSIGN_OR_RETURN(pixbuf, make_pixbuf(*spec.icon));
  }
  auto impl = std::make_unique<Impl>();
  impl->id = spec.id;
  impl->callbacks = std::move(callbacks);
  impl->left_click_opens_menu = spec.left_click_opens_menu;
  if (spec.menu) impl->build_menu(*spec.menu);

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  impl->icon.reset(pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf.get()) : gtk_status_icon_new());
  GtkStatusIcon* icon = impl->icon.get();
  if (spec.tooltip) {
    gtk_status_icon_set_tooltip_text(icon, spec.tooltip->c_str());
    gtk_status_icon_set_title(icon, spec.tooltip->c_str());
  }
  g_signal_connect(icon, "button-press-event", G_CALLBACK(&Impl::on_press), impl.get());
  g_signal_connect(icon, "button-release-event", G_CALLBACK(&Impl::on_release), impl.get());
  const Window window = gtk_status_icon_get_x11_window_id(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS

  // The icon docks by itself: whenever a tray host takes the system-tray
  // selection (now, later, or again after the host restarted), the toolkit's
  // tray plug sends it the dock request; until then nothing is shown. So
  // nothing waits for a host here.
  //
  // Enter, move and leave are not signals of the status icon; they come from
  // the plug that shows it in the tray. The plug stays the same widget while
  // hosts come and go (only its X window is made anew), so its handlers are
  // connected once.
  gpointer widget = nullptr;
  if (GdkWindow* gdk_window = gdk_x11_window_lookup_for_display(display, window)) {
    gdk_window_get_user_data(gdk_window, &widget);
  }
  if (widget != nullptr && GTK_IS_WIDGET(widget)) {
    impl->plug = GTK_WIDGET(widget);
    gtk_widget_add_events(impl->plug,
                          GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(impl->plug, "enter-notify-event", G_CALLBACK(&Impl::on_crossing), impl.get());
    g_signal_connect(impl->plug, "leave-notify-event", G_CALLBACK(&Impl::on_crossing), impl.get());
    g_signal_connect(impl->plug, "motion-notify-event", G_CALLBACK(&Impl::on_motion), impl.get());
  }

  live_ids().insert(impl->id);
  impl->registered = true;
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

}  // namespace webshell::gtk
