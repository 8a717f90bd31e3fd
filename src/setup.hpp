// The start-up hook, the close confirmation of the main window and the
// start-up update check.
#pragma once

#include "webshell/app.hpp"

namespace client {

// Wires the main window's close handling, the global shortcuts, the tray and
// the background update check, in this order. An error fails the start.
webshell::Status setup_app(const webshell::ClientHandle& app);

// The main window's listener: refuses every close request and asks the user
// on a thread of its own.
void on_main_window_event(const webshell::ClientHandle& handle, const webshell::WindowEventInfo& event);

// Asks whether to hide to the tray or to quit, and does it. Blocks its thread
// while the dialog is open.
void confirm_close(webshell::ClientHandle handle);

// Body of the start-up update task: tells the user only about a newer version.
void startup_update_check(webshell::ClientHandle handle);

inline constexpr const char* CLOSE_PROMPT = "确认要关闭该应用吗?";
inline constexpr const char* CLOSE_HIDE_LABEL = "最小化到系统托盘";
inline constexpr const char* CLOSE_QUIT_LABEL = "关闭应用";

}  // namespace client
