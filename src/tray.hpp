// The tray icon with its menu, the menu's actions and the page mute.
#pragma once

#include <atomic>
#include <string_view>

#include "webshell/app.hpp"
#include "webshell/tray.hpp"

namespace client {

// The mute state last given to the main page; only toggle_mute changes it.
extern std::atomic<bool> MUTED;

// "1.F11键进入全屏/Esc键取消全屏.", "2.Alt + ← 返回上一页." and
// "3.按Ctrl+R键刷新游戏.", joined by space, line feed, space.
inline constexpr std::string_view HELP_TEXT =
    "1.F11键进入全屏/Esc键取消全屏. \n 2.Alt + \u2190 返回上一页. \n 3.按Ctrl+R键刷新游戏.";
inline constexpr const char* HELP_TITLE = "使用帮助";

// Builds the eight-entry menu and the tray icon. Returns the error of the
// first entry or of the menu that could not be made; a failed icon build is
// not an error.
webshell::Status create_tray(const webshell::ClientHandle& app);

// A left click (on release) shows every window and brings "main" to the front.
void handle_tray_icon_click(const webshell::TrayRef& tray, const webshell::TrayPointerEvent& event);

void handle_menu_event(const webshell::ClientHandle& app, const webshell::MenuSelection& selection);

// Inverts MUTED and mutes or unmutes the main page to match.
void toggle_mute(webshell::NativeView view);
// Inverts MUTED in one atomic step; returns the value it had before.
bool flip_muted();

// Task bodies started from the menu.
void show_help(webshell::ClientHandle handle);
void tray_update_check(webshell::ClientHandle handle);

}  // namespace client
