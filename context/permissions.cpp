/*
 * Builds the access rules that decide which page-side commands may be called and from where. Each
 * row names a service, an access class and commands. Every command becomes a key
 * "plugin:service|command" mapped to the grant list of its class. Each grant pairs a caller
 * origin, either local pages or a remote URL pattern, with window and webview label patterns. A
 * pattern text that fails to parse throws invalid_argument. The opener service also gets global
 * URL scopes for mailto, tel, http and https.
 */
#include "permissions.hpp"

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace context {

namespace {

using webshell::bridge::CallerOrigin;
using webshell::bridge::CommandGrant;
using webshell::bridge::ScopeValue;
using webshell::url::GlobPattern;
using webshell::url::UrlPattern;

// Who may call a command:
// - PageFeatures: what the client's own page scripts and the services'
//   link-click scripts send; every web page in every window;
// - TrustedSites: the rest of the page-side API; the embedded pages, the
//   maker's site and the local development origin, in every window;
// - Updater: the embedded pages in "main" only.
enum class Access { PageFeatures, TrustedSites, Updater };

// A service may appear in several rows with different classes, as window, webview, shell and
// opener do.
struct Row {
  const char* service;
  Access access;
  std::initializer_list<const char*> commands;
};

// The scripts injected by the client (set_title, get_all_windows,
// unminimize, set_focus, create_webview_window) and the services' link
// scripts (shell open, opener open_url) rely on the PageFeatures rows: the
// two change together.
// clang-format off
const Row kRows[] = {
    {"window", Access::PageFeatures, {"get_all_windows", "set_focus", "set_title", "unminimize"}},
    {"webview", Access::PageFeatures, {"create_webview_window"}},
    {"shell", Access::PageFeatures, {"open"}},
    {"opener", Access::PageFeatures, {"open_url"}},
    {"app", Access::TrustedSites, {"bundle_type", "identifier", "name", "version", "platform_version"}},
    {"dialog", Access::TrustedSites, {"ask", "confirm", "message", "open", "save"}},
    {"event", Access::TrustedSites, {"emit", "emit_to", "listen", "unlisten"}},
    {"image", Access::TrustedSites, {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     Access::TrustedSites,
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"opener", Access::TrustedSites, {"reveal_item_in_dir"}},
    {"path",
     Access::TrustedSites,
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", Access::TrustedSites, {"close"}},
    {"shell", Access::TrustedSites, {"kill"}},
    {"tray",
     Access::TrustedSites,
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", Access::TrustedSites, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     Access::TrustedSites,
     {"available_monitors", "current_monitor", "cursor_position", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
      "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "set_theme", "theme",
      "title"}},
    {"updater", Access::Updater, {"check", "download", "download_and_install", "install"}},
};
// clang-format on

constexpr std::string_view kDevelopmentOrigin = "http://localhost:8001";

// Throws on failure instead of returning an empty value, so a malformed pattern text stops
// build_access_rules.
UrlPattern pattern(std::string_view text) {
  auto parsed = UrlPattern::parse(text);
  if (!parsed) throw std::invalid_argument("not a valid URL pattern: " + std::string(text));
  return std::move(*parsed);
}

GlobPattern glob(std::string_view text) {
  auto parsed = GlobPattern::parse(text);
  if (!parsed) throw std::invalid_argument("not a valid label pattern: " + std::string(text));
  return std::move(*parsed);
}

// The last field is left as nullopt, so none of these grants carries a scope of its own.
CommandGrant grant(CallerOrigin origin, std::vector<GlobPattern> windows, std::vector<GlobPattern> webviews) {
  return CommandGrant{std::move(origin), std::move(windows), std::move(webviews), std::nullopt};
}

// A local origin carries no URL pattern; a remote origin carries the pattern p.
CallerOrigin local() { return CallerOrigin{CallerOrigin::Kind::Local, std::nullopt}; }
CallerOrigin remote(const UrlPattern& p) { return CallerOrigin{CallerOrigin::Kind::Remote, p}; }

// For example, url_scope("tel:*") gives a one-entry map whose key "url" holds the text "tel:*".
ScopeValue url_scope(const char* pattern) {
  return ScopeValue{ScopeValue::Map{{"url", ScopeValue{std::string(pattern)}}}};
}

}  // namespace

std::vector<ScopeValue> opener_url_scopes() {
  return {url_scope("mailto:*"), url_scope("tel:*"), url_scope("http://*"), url_scope("https://*")};
}

webshell::bridge::AccessRules build_access_rules(std::string_view maker_site_host) {
  // Each pattern text is parsed once; the grants hold copies.
  const UrlPattern any_https = pattern("https://*");
  const UrlPattern any_http = pattern("http://*");
  const UrlPattern development = pattern(kDevelopmentOrigin);
  const UrlPattern maker_site = pattern("https://" + std::string(maker_site_host));
  const GlobPattern every_label = glob("*");
  const GlobPattern main_window = glob("main");

  // Each call builds a fresh vector, so every command key gets its own grant list, filled from the
  // patterns captured by reference.
  const auto grants_for = [&](Access access) {
    std::vector<CommandGrant> grants;
    switch (access) {
      case Access::PageFeatures:
        // PageFeatures has five grants: local pages, any https page, any http page, the
        // development origin and the maker's site, each in every window and webview.
        grants.push_back(grant(local(), {every_label}, {every_label}));
        grants.push_back(grant(remote(any_https), {every_label}, {every_label}));
        grants.push_back(grant(remote(any_http), {every_label}, {every_label}));
        grants.push_back(grant(remote(development), {every_label}, {every_label}));
        grants.push_back(grant(remote(maker_site), {every_label}, {every_label}));
        break;
      case Access::TrustedSites:
        // TrustedSites drops the two any-scheme grants and keeps local pages, the development
        // origin and the maker's site.
        grants.push_back(grant(local(), {every_label}, {every_label}));
        grants.push_back(grant(remote(development), {every_label}, {every_label}));
        grants.push_back(grant(remote(maker_site), {every_label}, {every_label}));
        break;
      case Access::Updater:
        // Updater has a single grant: local pages in the window labelled "main", with an empty
        // webview label list.
        grants.push_back(grant(local(), {main_window}, {}));
        break;
    }
    return grants;
  };

  webshell::bridge::AccessRules rules;
  for (const Row& row : kRows) {
    for (const char* command : row.commands) {
      // For example, the row for window with set_title gives "plugin:window|set_title".
      std::string name = std::string("plugin:") + row.service + "|" + command;
      // Within one service no command name is repeated across rows, so each key is inserted
      // exactly once.
      rules.allowed.emplace(std::move(name), grants_for(row.access));
    }
  }
  // The opener's global scopes are the four URL scopes, with the second part of ServiceScope left
  // empty.
  rules.global_scopes["opener"] = webshell::bridge::ServiceScope{opener_url_scopes(), {}};
  rules.checks_app_commands = false;
  return rules;
}

}  // namespace context
