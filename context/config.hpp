// The compiled-in configuration: product, main window and updater settings.
#pragma once

#include <string_view>

#include "webshell/config.hpp"

namespace context {

inline constexpr std::string_view PRODUCT_NAME = "Zelqa游戏盒子";
inline constexpr std::string_view VERSION_TEXT = "1.0.6";
inline constexpr std::string_view IDENTIFIER = "com.Zelqa.www";

// Builds the configuration record from fixed values and the compiled-in
// hosts. A fixed text that does not parse ends the calling (context) thread
// with a TaskAbort.
webshell::ClientConfig build_client_config();

}  // namespace context
