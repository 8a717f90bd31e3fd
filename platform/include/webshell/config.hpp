// The compiled-in configuration record and package details.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/result.hpp"
#include "webshell/semver.hpp"
#include "webshell/url/url.hpp"

namespace webshell {

enum class Theme : std::uint8_t { Light, Dark };

// Where a window's page comes from.
struct WindowUrl {
  enum class Kind : std::uint8_t { App, External, CustomProtocol };
  Kind kind = Kind::App;
  std::string app_path = "index.html";  // App
  std::optional<url::Url> url;          // External, CustomProtocol
};

// The document of a page that asked for a window: its URL, and whether it is
// on the shell's local origin.
struct WindowOpener {
  std::optional<url::Url> url;
  bool local = false;
};

// One window of the configuration; every key not listed at the shell's default.
struct WindowDefinition {
  std::string label = "main";
  WindowUrl url;
  std::string title = "webshell";
  double width = 800.0;
  double height = 600.0;
  bool center = false;
  std::optional<Theme> theme;
  bool create = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool drag_drop_enabled = true;
  bool shadow = true;
  bool content_protected = false;
  bool visible_on_all_workspaces = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<double> x, y, min_width, min_height, max_width, max_height;
  std::optional<std::string> user_agent, parent, proxy_url, background_color;
  std::optional<bool> devtools;
  // A window that a page asked for. Its first page, when that is about:blank,
  // is admitted as the page that asked (browsers give about:blank the origin
  // of the document that opened it); every later page by its own URL.
  std::optional<WindowOpener> opener;
};

// A window label: not empty, and only ASCII letters, digits, "-", "/", ":"
// and "_".
bool valid_window_label(std::string_view label);

// A window's size, position and size limits in whole pixels, as a backend
// hands them to the windowing system.
struct WindowPixels {
  int width = 0, height = 0;
  std::optional<int> x, y, min_width, min_height, max_width, max_height;
};

// The definition's sizes and positions in whole pixels, each range-checked
// while still a double, since converting an out-of-range double to an int is
// undefined: sizes and maximum sizes from 1 to 16384 (rounded), minimum sizes
// from 0 to 16384, positions from -32768 to 32767; not-a-number and the
// infinities are refused. The error names the option as pages do ("width",
// "minWidth", "x", ...): "<option>: <value> is out of range (<low> to <high>)".
Result<WindowPixels> window_pixels(const WindowDefinition& definition);

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> headers;
  bool isolation = false;  // the plain pattern
};

struct ClientConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  SecuritySettings security;
  bool with_global_api = true;  // inject the page-side API object
  bool macos_private_api = false;
  bool enable_gtk_app_id = false;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Service settings: service name -> JSON value; only "updater" here.
  std::map<std::string, nlohmann::ordered_json> plugins;
};

struct PackageDetails {
  std::string name;
  Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view internal_name;
};

}  // namespace webshell
