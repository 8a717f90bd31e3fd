// Everything compiled in for the shell, built once at start.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "webshell/config.hpp"
#include "webshell/embedded.hpp"
#include "webshell/icon.hpp"

namespace webshell {

namespace bridge {
// The admission of page commands (webshell/bridge/acl.hpp); the context only
// carries it to the command bridge.
class CommandAuthority;
}  // namespace bridge

struct AppContext {
  ClientConfig config;
  std::unique_ptr<EmbeddedFileTable> files;
  std::optional<IconImage> default_window_icon;
  std::optional<std::span<const std::uint8_t>> app_icon;
  PackageDetails package;
  std::shared_ptr<bridge::CommandAuthority> authority;
  std::optional<std::vector<std::string_view>> page_api_scripts;
  std::optional<IconImage> tray_icon;
};

// The shell's page-side API scripts: the shell's own first, then the services
// "dialog", "global-shortcut", "opener", "shell", "updater".
std::vector<std::string_view> page_api_scripts();

}  // namespace webshell
