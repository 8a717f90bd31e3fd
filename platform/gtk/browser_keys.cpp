// A browser's own keys in every web view. WebKitGTK has none of them: a bare
// web view ignores Ctrl+R, Alt+Left or Ctrl+plus unless its program binds them.
//
// Which keys a page may keep. A browser hands most keys to the page first and
// acts only on those the page leaves alone, and keeps a few that no page ever
// sees. Here the line is drawn by what the key acts on:
// - Reload, back, forward and zoom act on the view (which page it shows, how
//   large). The view takes them before the page sees them: a page can neither
//   cancel nor observe them. This client has no address bar and no toolbar,
//   so these keys are the only way back or to a fresh page, and a stranger's
//   page must not take them from the user. Nor could the page go first
//   reliably: WebKit scrolls on Alt with an arrow, and on Ctrl with the wheel
//   while the page can scroll, and reports such a key as handled by the page.
// - Printing acts on the page's content, and pages that print their own way
//   take Ctrl+P, as they do in browsers: Ctrl+P goes to the page first and
//   prints only when the page leaves it (does not cancel its keydown).
// Keys grabbed for the whole desktop (the global shortcuts) reach no web view.
//
// How: WebKitGTK hands a key to the page and, when the page did not handle
// it, sends the same event through the toolkit once more with the view
// passing it on. The view's own keys are taken by a handler that runs before
// the view's; Ctrl+P by one that runs after it, which sees only that second
// round.
#include "browser_keys.hpp"

#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "glib_ptr.hpp"
#include "webshell/guard.hpp"

namespace webshell::gtk {

namespace {

enum class BrowserAction {
  None,
  Reload,
  ReloadBypassingCache,
  Back,
  Forward,
  ZoomIn,
  ZoomOut,
  ZoomReset,
  Print
};

// The usual zoom steps of a browser.
constexpr std::array<double, 17> kZoomLevels = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};

// The modifiers a browser key is made of: Num Lock, Caps Lock and the
// keyboard's level shifts do not count.
constexpr guint kModifierMask = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK |
                                GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;

BrowserAction action_for(guint keyval, guint state) {
  const guint mods = state & kModifierMask;
  const guint key = gdk_keyval_to_lower(keyval);
  constexpr guint ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK, alt = GDK_MOD1_MASK;
  switch (key) {
    case GDK_KEY_F5:
      if (mods == 0) return BrowserAction::Reload;
      if (mods == ctrl || mods == shift) return BrowserAction::ReloadBypassingCache;
      return BrowserAction::None;
    case GDK_KEY_r:
      if (mods == ctrl) return BrowserAction::Reload;
      if (mods == (ctrl | shift)) return BrowserAction::ReloadBypassingCache;
      return BrowserAction::None;
    case GDK_KEY_Left:
      return mods == alt ? BrowserAction::Back : BrowserAction::None;
    case GDK_KEY_Right:
      return mods == alt ? BrowserAction::Forward : BrowserAction::None;
    // Plus is Shift with "=" on many keyboards: with or without Shift.
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return mods == ctrl || mods == (ctrl | shift) ? BrowserAction::ZoomIn : BrowserAction::None;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return mods == ctrl || mods == (ctrl | shift) ? BrowserAction::ZoomOut : BrowserAction::None;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return mods == ctrl ? BrowserAction::ZoomReset : BrowserAction::None;
    case GDK_KEY_p:
      return mods == ctrl ? BrowserAction::Print : BrowserAction::None;
    default:
      return BrowserAction::None;
  }
}

// The next zoom step up (direction > 0) or down from `current`; the ends stay.
double zoom_step(double current, int direction) {
  constexpr double near = 0.001;
  if (direction > 0) {
    for (double level : kZoomLevels)
      if (level > current + near) return level;
    return kZoomLevels.back();
  }
  for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it)
    if (*it < current - near) return *it;
  return kZoomLevels.front();
}

void zoom(WebKitWebView* view, int direction) {
  webkit_web_view_set_zoom_level(view, zoom_step(webkit_web_view_get_zoom_level(view), direction));
}

// What a view keeps for its keys: the open print dialog and the part of a
// smooth scroll that has not yet made a zoom step.
struct ViewKeys {
  GtkWidget* print_dialog = nullptr;  // cleared when the dialog is destroyed
  double wheel = 0;

  ViewKeys() = default;
  ViewKeys(const ViewKeys&) = delete;
  ViewKeys& operator=(const ViewKeys&) = delete;
  ~ViewKeys() {
    if (print_dialog) gtk_widget_destroy(print_dialog);
  }
};

constexpr const char* kViewKeys = "webshell-browser-keys";

ViewKeys& keys_of(WebKitWebView* view) {
  return *static_cast<ViewKeys*>(g_object_get_data(G_OBJECT(view), kViewKeys));
}

// One print dialog's operation and its view, which may go first.
struct PrintRequest {
  GObjectPtr<WebKitPrintOperation> operation;
  WebKitWebView* view = nullptr;  // weak

  PrintRequest(WebKitPrintOperation* op, WebKitWebView* web_view) : operation(op), view(web_view) {
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
  PrintRequest(const PrintRequest&) = delete;
  PrintRequest& operator=(const PrintRequest&) = delete;
  ~PrintRequest() {
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
};

void on_print_response(GtkDialog* dialog, gint response, gpointer data) {
  guarded("print dialog", [&] {
    auto* request = static_cast<PrintRequest*>(data);
    if (response == GTK_RESPONSE_OK && request->view) {
      auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
      WebKitPrintOperation* operation = request->operation.get();
      // The dialog's settings name the chosen printer.
      GObjectPtr<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(unix_dialog));
      webkit_print_operation_set_print_settings(operation, settings.get());
      webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(unix_dialog));
      // The operation lives until its pages are printed: a reference of its
      // own, let go by its "finished" signal.
      g_signal_connect(g_object_ref(operation), "finished", G_CALLBACK(g_object_unref), nullptr);
      webkit_print_operation_print(operation);
    }
  });
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The print dialog of `view`, shown without taking the rest of the program
// hostage: the web view's own dialog (webkit_print_operation_run_dialog) is
// modal and runs a loop of its own, and while it was open no other window of
// the program took a click, a key or its close box. The chosen printer and
// page setup go to the print operation when the dialog is answered. One
// dialog per view; asked again, the open one comes forward.
void print(WebKitWebView* view) {
  ViewKeys& keys = keys_of(view);
  if (keys.print_dialog) {
    gtk_window_present(GTK_WINDOW(keys.print_dialog));
    return;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, parent);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_manual_capabilities(
      unix_dialog,
      GtkPrintCapabilities(GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
                           GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
                           GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                           GTK_PRINT_CAPABILITY_SCALE));
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  // Start from settings of its own: the file printer fails on none.
  GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
  gtk_print_unix_dialog_set_settings(unix_dialog, settings.get());
  if (parent) gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);

  auto* request = new PrintRequest(webkit_print_operation_new(view), view);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_print_response), request,
      [](gpointer data, GClosure*) { delete static_cast<PrintRequest*>(data); }, GConnectFlags(0));
  keys.print_dialog = dialog;
  g_signal_connect(dialog, "destroy", G_CALLBACK(gtk_widget_destroyed), &keys.print_dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void act(WebKitWebView* view, BrowserAction action) {
  switch (action) {
    case BrowserAction::Reload:
      webkit_web_view_reload(view);
      break;
    case BrowserAction::ReloadBypassingCache:
      webkit_web_view_reload_bypass_cache(view);
      break;
    case BrowserAction::Back:
      webkit_web_view_go_back(view);
      break;
    case BrowserAction::Forward:
      webkit_web_view_go_forward(view);
      break;
    case BrowserAction::ZoomIn:
      zoom(view, +1);
      break;
    case BrowserAction::ZoomOut:
      zoom(view, -1);
      break;
    case BrowserAction::ZoomReset:
      webkit_web_view_set_zoom_level(view, 1.0);
      break;
    case BrowserAction::Print:
      print(view);
      break;
    case BrowserAction::None:
      break;
  }
}

// Whether the page gets the key first (see the top of the file).
bool page_first(BrowserAction action) { return action == BrowserAction::Print; }

// Before the view: the view's own keys.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  gboolean taken = FALSE;
  guarded("browser key", [&] {
    const BrowserAction action = action_for(event->keyval, event->state);
    if (action == BrowserAction::None || page_first(action)) return;
    act(WEBKIT_WEB_VIEW(widget), action);
    taken = TRUE;
  });
  return taken;
}

// After the view: the keys that the page has left alone.
gboolean on_key_unhandled(GtkWidget* widget, GdkEventKey* event, gpointer) {
  gboolean taken = FALSE;
  guarded("browser key", [&] {
    const BrowserAction action = action_for(event->keyval, event->state);
    if (!page_first(action)) return;
    act(WEBKIT_WEB_VIEW(widget), action);
    taken = TRUE;
  });
  return taken;
}

// Before the view: Ctrl with the wheel. Up zooms in, down zooms out, one
// step a notch; a smooth scroll (a touchpad) makes a step for each notch's
// worth of movement.
gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
  if ((event->state & kModifierMask) != GDK_CONTROL_MASK) return FALSE;
  gboolean taken = FALSE;
  guarded("browser wheel", [&] {
    auto* view = WEBKIT_WEB_VIEW(widget);
    switch (event->direction) {
      case GDK_SCROLL_UP:
        zoom(view, +1);
        taken = TRUE;
        break;
      case GDK_SCROLL_DOWN:
        zoom(view, -1);
        taken = TRUE;
        break;
      case GDK_SCROLL_SMOOTH: {
        double& wheel = keys_of(view).wheel;
        wheel += event->delta_y;
        // Whole notches only; more than the whole range of steps is the range.
        const double notches = std::trunc(wheel);
        wheel -= notches;
        const int steps = int(std::min(std::fabs(notches), double(kZoomLevels.size())));
        for (int i = 0; i < steps; ++i) zoom(view, notches < 0 ? +1 : -1);
        taken = TRUE;
        break;
      }
      default:
        break;
    }
  });
  return taken;
}

}  // namespace

void serve_browser_keys(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), kViewKeys, new ViewKeys(),
                         [](gpointer data) { delete static_cast<ViewKeys*>(data); });
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_key_unhandled), nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
}

}  // namespace webshell::gtk
