// The page-load hook: the page scripts and window rules applied to every
// page that any window loads.
#pragma once

#include <string_view>

#include "client_scripts.hpp"  // generated from scripts/*.js
#include "webshell/app.hpp"

namespace client {

using scripts::APP_LINK_SCRIPT;
using scripts::GAME_TITLE_SCRIPT;
using scripts::HIDE_TOP_FRAME_SCRIPT;
using scripts::NO_CONTEXT_MENU_SCRIPT;
using scripts::TITLE_SYNC_SCRIPT;
using scripts::WINDOW_OPEN_SCRIPT;

inline constexpr std::string_view RELOAD_SCRIPT = "window.location.reload();\r\n";

// The title of "main" for every page that is not a game page.
inline constexpr const char* MAIN_WINDOW_TITLE = "Morvex游戏盒子";

// Called on the event-loop thread for both phases of every page load. A
// failed operation ends the handling of that one event, silently.
void handle_page_load(const webshell::ViewRef& view, const webshell::PageLoadInfo& info);

}  // namespace client
