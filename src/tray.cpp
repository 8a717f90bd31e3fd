/*
 * Builds the tray icon and its eight-entry menu and handles the menu's and the icon's events.
 * Entries are made in kCreationOrder, so the first failing one is the error returned, then moved
 * into kDisplayOrder for the menu. Selections are dispatched by entry id; help and version run
 * their blocking work as tasks, and mute flips the shared MUTED flag and applies it to main's
 * native view.
 */
#include "tray.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "app_update.hpp"
#include "client_settings.hpp"
#include "page_load.hpp"
#include "webshell/config.hpp"
#include "webshell/dialog.hpp"
#include "webshell/fatal.hpp"

namespace client {

// Starts false, so the first mute selection mutes the page.
std::atomic<bool> MUTED{false};

namespace {

// One menu entry: the id that handle_menu_event dispatches on, its label, and whether it is a
// check entry (only "mute" is).
struct EntrySpec {
  const char* id;
  const char* label;  // null: the version label
  bool check;
};

// The order in which the entries are made decides which failure is reported;
// the menu shows them in kDisplayOrder.
constexpr std::array<EntrySpec, 8> kCreationOrder{{
    {"full_screen", "全屏模式", false},
    {"mute", "静音模式", true},
    {"refresh", "刷新", false},
    {"official_website", "Morvex官网", false},
    {"contact_us", "客服中心", false},
    {"help", "使用帮助", false},
    {"version", nullptr, false},
    {"quit", "退出", false},
}};

// Entries are shown only when their id is listed here; an id left out here drops its entry from
// the menu.
constexpr std::array<std::string_view, 8> kDisplayOrder{
    "official_website", "contact_us", "full_screen", "mute", "refresh", "help", "version", "quit"};

std::string portal_page(std::string_view path) {
  std::string url = "https://";
  url += settings::PORTAL_HOST;
  url += path;
  return url;
}

}  // namespace

webshell::Status create_tray(const webshell::ClientHandle& app) {
  const auto& package = webshell::package_details(app);
  // A package version of 1.2.0 gives "版本 1.2.0(检查更新)".
  const std::string version_label = "版本 " + package.version.to_string() + "(检查更新)";

  std::vector<webshell::MenuEntry> made;
  for (const auto& spec : kCreationOrder) {
    std::string label = spec.label != nullptr ? spec.label : version_label;
    ASSIGN_OR_RETURN(
        webshell::MenuEntry entry,
        spec.check ? webshell::new_check_entry(app, spec.id, std::move(label), true, false, std::nullopt)
                   : webshell::new_menu_entry(app, spec.id, std::move(label), true, std::nullopt));
    made.push_back(std::move(entry));
  }

  std::vector<webshell::MenuEntry> shown;
  for (auto id : kDisplayOrder) {
    // Each display id scans all made entries, eight times eight checks, moving every match into
    // shown.
    for (auto& entry : made) {
      if (entry.id == id) shown.push_back(std::move(entry));
    }
  }
  ASSIGN_OR_RETURN(webshell::TrayMenu menu, webshell::new_tray_menu(app, std::move(shown)));

  auto icon = webshell::app_default_icon(app);
  // A missing default icon is fatal, unlike a failed tray build below.
  if (!icon) webshell::fatal("the application has no default window icon");

  auto spec = webshell::new_tray("tray");
  webshell::tray_tooltip(spec, std::string(package.description));
  webshell::tray_image(spec, *icon);
  webshell::tray_menu(spec, std::move(menu));
  // A left click leaves the menu closed and goes to handle_tray_icon_click instead.
  webshell::tray_left_click_opens_menu(spec, false);
  webshell::tray_on_menu_selection(spec, handle_menu_event);
  webshell::tray_on_pointer_event(spec, handle_tray_icon_click);
  // Without an icon the client still runs: a second launch brings it back.
  (void)webshell::build_tray(std::move(spec), app);
  return {};
}

void handle_tray_icon_click(const webshell::TrayRef& tray, const webshell::TrayPointerEvent& event) {
  // Only the release of a left-button click acts; presses and other buttons are ignored.
  if (event.kind != webshell::TrayEventKind::Click || event.button != webshell::MouseButton::Left ||
      event.button_state != webshell::ButtonState::Up) {
    return;
  }
  for (const auto& window : webshell::list_windows(tray.app)) {
    (void)webshell::send_window_op(window, webshell::WindowOp::show());
    if (webshell::window_label(window) == "main") {
      (void)webshell::send_window_op(window, webshell::WindowOp::unminimize());
      (void)webshell::send_window_op(window, webshell::WindowOp::show());
      (void)webshell::send_window_op(window, webshell::WindowOp::set_focus());
    }
  }
}

void handle_menu_event(const webshell::ClientHandle& app, const webshell::MenuSelection& selection) {
  const std::string& id = selection.id;
  // An id matching none of the seven names does nothing.
  if (id == "full_screen") {
    auto main = webshell::find_window(app, "main");
    if (!main) return;
    auto maximizable = webshell::query_window(*main, webshell::WindowQuery::IsMaximizable);
    // The menu only enters full screen, and only when main is maximisable; a failed query counts
    // as not maximisable.
    if (maximizable.ok() && maximizable.value()) {
      (void)webshell::send_window_op(*main, webshell::WindowOp::set_fullscreen(true));
    }
  } else if (id == "mute") {
    auto main = webshell::find_window(app, "main");
    if (!main) return;
    (void)webshell::with_native_view(*main, toggle_mute);
  } else if (id == "refresh") {
    auto main = webshell::find_window(app, "main");
    if (!main) return;
    (void)webshell::eval_script(*main, std::string(RELOAD_SCRIPT));
  } else if (id == "official_website") {
    (void)webshell::open_in_browser(app, portal_page("/"));
  } else if (id == "contact_us") {
    (void)webshell::open_in_browser(app, portal_page("/service/"));
  } else if (id == "help") {
    // Help and version run as tasks because their dialogs block their thread.
    webshell::spawn_task([handle = webshell::clone_handle(app)] { show_help(handle); });
  } else if (id == "version") {
    webshell::spawn_task([handle = webshell::clone_handle(app)] { tray_update_check(handle); });
  } else if (id == "quit") {
    webshell::exit_app(app, 0);
  }
}

// compare_exchange_weak reloads old when it fails, so the loop retries until old is swapped for
// !old; from false, MUTED becomes true and false is returned.
bool flip_muted() {
  bool old = MUTED.load();
  while (!MUTED.compare_exchange_weak(old, !old)) {
  }
  return old;
}

void toggle_mute(webshell::NativeView view) {
  // The old value inverted is the new state: old false gives muted true.
  bool muted = !flip_muted();
  // Nothing to report: the menu's check mark is the platform's own.
  (void)webshell::set_native_view_muted(view, muted);
}

void show_help(webshell::ClientHandle handle) {
  auto service = webshell::dialog_service(handle);
  if (!service) webshell::task_fatal("no dialog service: " + service.error().message);
  auto box = webshell::new_message_box(*service, std::string(HELP_TEXT));
  webshell::message_box_kind(box, webshell::MessageKind::Info);
  webshell::message_box_title(box, HELP_TITLE);
  (void)webshell::show_blocking(box);
}

void tray_update_check(webshell::ClientHandle handle) {
  // A failed check from the tray ends quietly; the user can choose it again.
  (void)check_update(std::move(handle), false);
}

}  // namespace client
