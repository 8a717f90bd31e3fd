/*
 * Runs once as the shell's setup hook, wiring the main window's close handling, the global
 * shortcuts, the tray and a background update check. A close request on main is vetoed in the
 * listener and answered on a separate thread by confirm_close, which either hides every window or
 * closes the others and exits. Each callback captures its own clone of the handle rather than the
 * hook's reference.
 */
#include "setup.hpp"

#include <string>
#include <utility>

#include "app_update.hpp"
#include "shortcut.hpp"
#include "tray.hpp"
#include "webshell/dialog.hpp"
#include "webshell/fatal.hpp"

namespace client {

webshell::Status setup_app(const webshell::ClientHandle& app) {
  {
    auto main = webshell::find_window(app, "main");
    // A missing main window is fatal rather than an error status.
    if (!main) webshell::fatal("main window must exist");
    // Without the listener the main window would close unasked.
    RETURN_IF_ERROR(webshell::add_window_listener(
        *main, [handle = webshell::clone_handle(app)](const webshell::WindowEventInfo& event) {
          on_main_window_event(handle, event);
        }));
  }

  // A shortcut failure is fatal, while listener and tray errors come back as a status.
  auto shortcuts = register_shortcuts(app);
  if (!shortcuts) webshell::fatal("failed to register the global shortcuts: " + shortcuts.error().message);

  RETURN_IF_ERROR(create_tray(app));

  // Started as a task so setup returns without waiting for the check.
  webshell::spawn_task([handle = webshell::clone_handle(app)] { startup_update_check(handle); });
  return {};
}

void on_main_window_event(const webshell::ClientHandle& handle, const webshell::WindowEventInfo& event) {
  // Only close requests that carry a request object are acted on; other events pass through.
  if (event.kind != webshell::WindowEventInfo::Kind::CloseRequested || event.close_request == nullptr) return;
  // The veto comes first, so the close is refused whatever the user answers later.
  webshell::veto_close(*event.close_request);
  // Not waited for: every request gets its own dialog. Should the thread not
  // start, the window simply stays open.
  (void)webshell::spawn_thread([copy = webshell::clone_handle(handle)] { confirm_close(copy); });
}

void confirm_close(webshell::ClientHandle handle) {
  auto service = webshell::dialog_service(handle);
  if (!service) webshell::task_fatal("no dialog service: " + service.error().message);
  auto box = webshell::new_message_box(*service, CLOSE_PROMPT);
  webshell::message_box_buttons(
      box, webshell::MessageButtons::ok_cancel_labeled(CLOSE_HIDE_LABEL, CLOSE_QUIT_LABEL));

  // The first button (hide) hides every window, main included; the second (quit) closes all
  // windows but main, then exits with code 0.
  if (webshell::show_blocking(box)) {
    for (const auto& window : webshell::list_windows(handle)) {
      (void)webshell::send_window_op(window, webshell::WindowOp::hide());
    }
    return;
  }
  // "main" stays: the process ends right after, behind these closes.
  for (const auto& window : webshell::list_windows(handle)) {
    if (webshell::window_label(window) != "main")
      (void)webshell::send_window_op(window, webshell::WindowOp::close());
  }
  webshell::exit_app(handle, 0);
}

void startup_update_check(webshell::ClientHandle handle) {
  // silent is true, so no newer version means no dialog; a failed check ends the task through
  // task_fatal.
  auto checked = check_update(std::move(handle), true);
  if (!checked) webshell::task_fatal("the update check failed: " + checked.error().message);
}

}  // namespace client
