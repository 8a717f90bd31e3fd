/*
 * Builds the client configuration record from compiled-in constants. It holds one main window that
 * opens the portal page on the compiled-in host, and updater settings with one endpoint on the
 * release host and the compiled-in public key. main_window and updater_settings are helpers used
 * only by build_client_config. If the portal address fails to parse, task_fatal ends the calling
 * thread.
 */
#include "config.hpp"

#include <string>
#include <utility>

#include "client_settings.hpp"
#include "webshell/fatal.hpp"
#include "webshell/url/url.hpp"

namespace context {

namespace {

webshell::WindowDefinition main_window(const std::string& product_name) {
  // The address is the fixed scheme, the compiled-in portal host and the fixed page path, so it
  // can fail to parse only when the host text is malformed.
  const std::string url_text = "https://" + std::string(settings::PORTAL_HOST) + "/pc.php";
  auto url = webshell::url::parse_url(url_text);
  if (!url) webshell::task_fatal("the main window's address does not parse: " + url_text);

  webshell::WindowDefinition window;  // every key not set here keeps the shell's default
  window.label = "main";
  window.url.kind = webshell::WindowUrl::Kind::External;
  window.url.url = std::move(*url);
  window.title = product_name;  // a copy of its own
  window.width = 1250.0;
  window.height = 820.0;
  window.center = true;
  window.theme = webshell::Theme::Dark;
  return window;
}

nlohmann::ordered_json updater_settings() {
  nlohmann::ordered_json updater;
  // The endpoint list has one entry, built from the release host.
  updater["endpoints"] = nlohmann::ordered_json::array(
      {"https://" + std::string(settings::RELEASE_HOST) + "/pc/zovevi/Zelqa/latest.json"});
  updater["pubkey"] = std::string(settings::UPDATER_PUBKEY);
  // The install mode sits under the "windows" key.
  updater["windows"] = nlohmann::ordered_json::object({{"installMode", "passive"}});
  return updater;
}

}  // namespace

webshell::ClientConfig build_client_config() {
  webshell::ClientConfig config;
  config.product_name = std::string(PRODUCT_NAME);
  config.version = std::string(VERSION_TEXT);
  config.identifier = std::string(IDENTIFIER);
  // The window takes the product name as its title, so it is built after product_name is set.
  webshell::WindowDefinition window = main_window(config.product_name);
  config.security = webshell::SecuritySettings{};
  config.windows.push_back(std::move(window));
  config.with_global_api = true;
  config.macos_private_api = false;
  config.enable_gtk_app_id = false;
  config.frontend_dist = "../src";
  // The icon paths are relative texts passed through unchanged.
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.plugins["updater"] = updater_settings();
  return config;
}

}  // namespace context
