// The compiled-in configuration, package details and application context.
#include "context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "client_settings.hpp"
#include "config.hpp"
#include "generated_data.hpp"
#include "webshell/app.hpp"
#include "webshell/bridge/acl.hpp"
#include "webshell/fatal.hpp"

namespace {

using webshell::WindowDefinition;

TEST(ClientConfig, ProductVersionAndIdentifier) {
  const auto config = context::build_client_config();
  EXPECT_EQ(config.product_name, "Zelqa游戏盒子");
  // Size in UTF-8 bytes: five ASCII letters plus four three-byte characters, 5 + 12 = 17.
  EXPECT_EQ(config.product_name.size(), 17u);
  EXPECT_EQ(config.version, "1.0.6");
  EXPECT_EQ(config.identifier, "com.Zelqa.www");
  EXPECT_TRUE(config.with_global_api);
  EXPECT_FALSE(config.macos_private_api);
  EXPECT_FALSE(config.enable_gtk_app_id);
  EXPECT_EQ(config.frontend_dist, "../src");
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  // Each bundle icon must exist as a file under the source tree, not only be listed.
  for (const auto& icon : config.bundle_icons) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(ZELQA_SOURCE_DIR) / icon)) << icon;
  }
}

TEST(ClientConfig, TheMainWindow) {
  const auto config = context::build_client_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowDefinition& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url.kind, webshell::WindowUrl::Kind::External);
  ASSERT_TRUE(w.url.url.has_value());
  EXPECT_EQ(w.url.url->scheme, "https");
  EXPECT_EQ(w.url.url->path, "/pc.php");
  // The expected address is built from the same settings constant, so the test follows PORTAL_HOST
  // if it changes.
  EXPECT_EQ(w.url.url->href(), "https://" + std::string(settings::PORTAL_HOST) + "/pc.php");
  EXPECT_EQ(w.title, config.product_name);
  // The title equals the product name but lives in a separate buffer, so the two strings share no
  // storage.
  EXPECT_NE(w.title.data(), config.product_name.data());
  EXPECT_EQ(w.width, 1250.0);
  EXPECT_EQ(w.height, 820.0);
  EXPECT_TRUE(w.center);
  EXPECT_EQ(w.theme, webshell::Theme::Dark);
}

// Every other key of the main window is at the shell's default, and the
// shell's defaults are these.
TEST(ClientConfig, EveryOtherWindowKeyAtTheShellsDefault) {
  const auto config = context::build_client_config();
  const WindowDefinition& w = config.windows.at(0);
  // Pairs of a pointer to a flag member and its expected value. Each flag is checked on a
  // default-constructed definition and on the main window, so a change to either the shell default
  // or the configuration fails.
  const std::pair<bool WindowDefinition::*, bool> flags[] = {
      {&WindowDefinition::create, true},
      {&WindowDefinition::resizable, true},
      {&WindowDefinition::maximizable, true},
      {&WindowDefinition::minimizable, true},
      {&WindowDefinition::closable, true},
      {&WindowDefinition::fullscreen, false},
      {&WindowDefinition::focus, true},
      {&WindowDefinition::focusable, true},
      {&WindowDefinition::maximized, false},
      {&WindowDefinition::visible, true},
      {&WindowDefinition::decorations, true},
      {&WindowDefinition::always_on_top, false},
      {&WindowDefinition::always_on_bottom, false},
      {&WindowDefinition::skip_taskbar, false},
      {&WindowDefinition::transparent, false},
      {&WindowDefinition::drag_drop_enabled, true},
      {&WindowDefinition::shadow, true},
      {&WindowDefinition::content_protected, false},
      {&WindowDefinition::visible_on_all_workspaces, false},
      {&WindowDefinition::hidden_title, false},
      {&WindowDefinition::accept_first_mouse, false},
      {&WindowDefinition::incognito, false},
      {&WindowDefinition::zoom_hotkeys_enabled, false},
      {&WindowDefinition::browser_extensions_enabled, false},
      {&WindowDefinition::use_https_scheme, false},
      {&WindowDefinition::javascript_disabled, false},
      {&WindowDefinition::allow_link_preview, true},
      {&WindowDefinition::disable_input_accessory_view, false},
  };
  const WindowDefinition defaults;
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    // The index in the message tells which row of the table failed.
    EXPECT_EQ(defaults.*flags[i].first, flags[i].second) << "flag #" << i;
    EXPECT_EQ(w.*flags[i].first, flags[i].second) << "flag #" << i;
  }
  for (auto m :
       {&WindowDefinition::x, &WindowDefinition::y, &WindowDefinition::min_width,
        &WindowDefinition::min_height, &WindowDefinition::max_width, &WindowDefinition::max_height}) {
    // No position or size limits are set, so the shell decides them.
    EXPECT_FALSE((w.*m).has_value());
  }
  for (auto m : {&WindowDefinition::user_agent, &WindowDefinition::parent, &WindowDefinition::proxy_url,
                 &WindowDefinition::background_color}) {
    EXPECT_FALSE((w.*m).has_value());
  }
  EXPECT_FALSE(w.devtools.has_value());
  // The shell's defaults of the keys the configuration sets.
  EXPECT_EQ(defaults.label, "main");
  EXPECT_EQ(defaults.url.kind, webshell::WindowUrl::Kind::App);
  EXPECT_EQ(defaults.url.app_path, "index.html");
  EXPECT_EQ(defaults.width, 800.0);
  EXPECT_EQ(defaults.height, 600.0);
  EXPECT_FALSE(defaults.center);
  EXPECT_FALSE(defaults.theme.has_value());
}

TEST(ClientConfig, SecuritySettingsAtTheirDefaults) {
  const auto s = context::build_client_config().security;
  // No content security policy is set and isolation is off, so the shell's own behaviour applies.
  EXPECT_FALSE(s.csp.has_value());
  EXPECT_FALSE(s.dev_csp.has_value());
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.dangerous_disable_asset_csp_modification);
  EXPECT_FALSE(s.asset_protocol_enabled);
  EXPECT_TRUE(s.asset_protocol_scope.empty());
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_TRUE(s.headers.empty());
  EXPECT_FALSE(s.isolation);
}

TEST(ClientConfig, UpdaterSettingsInKeyOrder) {
  const auto config = context::build_client_config();
  ASSERT_EQ(config.plugins.size(), 1u);
  const auto& updater = config.plugins.at("updater");
  const std::string endpoint =
      "https://" + std::string(settings::RELEASE_HOST) + "/pc/zovevi/Zelqa/latest.json";
  // nlohmann::json stores objects in a sorted map by default, so dump gives the keys in
  // alphabetical order, and endpoints, pubkey, windows is that order.
  EXPECT_EQ(updater.dump(), R"({"endpoints":[")" + endpoint + R"("],"pubkey":")" +
                                std::string(settings::UPDATER_PUBKEY) +
                                R"(","windows":{"installMode":"passive"}})");
  // The length of the configured public key string in characters.
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
}

TEST(PackageDetails, Values) {
  const auto config = context::build_client_config();
  const auto package = context::build_package_details();
  EXPECT_EQ(package.name, config.product_name);
  EXPECT_EQ(package.version.to_string(), "1.0.6");
  EXPECT_EQ(package.version.major, 1u);
  EXPECT_EQ(package.version.minor, 0u);
  EXPECT_EQ(package.version.patch, 6u);
  EXPECT_TRUE(package.version.pre.empty());
  EXPECT_TRUE(package.version.build.empty());
  EXPECT_EQ(package.authors.size(), 8u);
  EXPECT_EQ(package.description, "Zelqa游戏");
  // UTF-8 bytes: five ASCII letters plus two three-byte characters, 5 + 6 = 11.
  EXPECT_EQ(package.description.size(), 11u);
  EXPECT_EQ(package.internal_name, "web_app_Zelqa");
  // Older than a two-digit patch, as a semantic version.
  EXPECT_EQ(webshell::compare_versions(package.version, *webshell::parse_version("1.0.10")),
            std::strong_ordering::less);
}

// Built as run builds it: on a thread of its own with an 8 MiB stack.
TEST(AppContext, BuildsOnTheContextThreadWithEveryMember) {
  webshell::AppContext app;
  // 8 * 1024 * 1024 = 8388608 bytes of stack for the thread that builds the context.
  auto thread = webshell::spawn_thread_with("app-context", 8 * 1024 * 1024,
                                            [&] { app = context::build_app_context(); });
  ASSERT_TRUE(thread.ok());
  // Joined before any member is read, so the assignment made on the thread is complete.
  ASSERT_TRUE(webshell::join_thread(std::move(thread.value())).ok());

  EXPECT_EQ(app.config.product_name, "Zelqa游戏盒子");
  ASSERT_EQ(app.config.windows.size(), 1u);
  EXPECT_EQ(app.package.name, app.config.product_name);
  // As with the window title, the package name is a separate copy of the product name.
  EXPECT_NE(app.package.name.data(), app.config.product_name.data());
  EXPECT_EQ(app.package.version.to_string(), "1.0.6");

  ASSERT_NE(app.files, nullptr);
  // The embedded asset table holds six files, one of them the start page.
  EXPECT_EQ(app.files->list_files().size(), 6u);
  EXPECT_TRUE(app.files->get_file("/index.html").has_value());

  ASSERT_TRUE(app.default_window_icon.has_value());
  EXPECT_EQ(app.default_window_icon->width, 32u);
  EXPECT_EQ(app.default_window_icon->rgba.data(), context::DEFAULT_WINDOW_ICON.rgba.data());  // not copied
  EXPECT_FALSE(app.app_icon.has_value());
  EXPECT_FALSE(app.tray_icon.has_value());

  ASSERT_NE(app.authority, nullptr);
  const auto& rules = app.authority->rules();
  // Only the permission table applies here. Nothing is denied, and the only global scope is
  // "opener".
  EXPECT_FALSE(rules.checks_app_commands);
  EXPECT_TRUE(rules.denied.empty());
  EXPECT_TRUE(rules.grant_scopes.empty());
  EXPECT_EQ(rules.global_scopes.size(), 1u);
  EXPECT_TRUE(rules.global_scopes.contains("opener"));
  EXPECT_FALSE(rules.allowed.empty());
  EXPECT_FALSE(app.authority->manifests().empty());

  ASSERT_TRUE(app.page_api_scripts.has_value());
  // The context carries six scripts of the page API.
  EXPECT_EQ(app.page_api_scripts->size(), 6u);
}

}  // namespace
