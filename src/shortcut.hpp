// The global shortcuts: F11 and Escape for the main window's full screen,
// Alt + right arrow for going back in the main page.
#pragma once

#include <string_view>

#include "webshell/app.hpp"
#include "webshell/shortcut.hpp"

namespace client {

inline constexpr std::string_view HISTORY_BACK_SCRIPT = "window.history.back();\r\n";

// Registers F11, Escape and Alt + right arrow, in this order, with one handler.
webshell::Status register_shortcuts(const webshell::ClientHandle& app);

// One press or release of a registered combination. `back` is the handler's
// own copy of the Alt + right arrow combination.
void handle_key_combo(const webshell::ClientHandle& app, const webshell::KeyCombo& combo,
                      const webshell::KeyComboEvent& event, const webshell::KeyCombo& back);

}  // namespace client
