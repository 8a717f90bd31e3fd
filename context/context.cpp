/*
 * Assembles the application context from the compiled-in parts: configuration, web file table,
 * package details, permission manifests and access rules. The manifests and rules are combined
 * into one shared command authority. build_package_details parses the version text and ends the
 * thread through task_fatal when parsing fails. The app and tray icons stay empty, and the default
 * window icon refers to the constant pixel data.
 */
#include "context.hpp"

#include <string>
#include <utility>

#include "client_settings.hpp"
#include "config.hpp"
#include "embedded_files.hpp"
#include "generated_data.hpp"
#include "manifests.hpp"
#include "permissions.hpp"
#include "webshell/fatal.hpp"
#include "webshell/semver.hpp"

namespace context {

namespace {
// Constant texts, referred to and never copied.
constexpr std::string_view kAuthors = "ZelqaDev";
constexpr std::string_view kDescription = "Zelqa游戏";
constexpr std::string_view kInternalName = "web_app_Zelqa";
}  // namespace

webshell::PackageDetails build_package_details() {
  // With VERSION_TEXT "1.0.6" the parse succeeds; a malformed text carries an error whose message
  // is appended to the fatal report.
  webshell::Result<webshell::Version> version = webshell::parse_version(VERSION_TEXT);
  if (!version) webshell::task_fatal("the package version does not parse: " + version.error().message);
  // The parsed version is moved out of the Result. The product name is copied into a string of its
  // own.
  return webshell::PackageDetails{std::string(PRODUCT_NAME), std::move(version).value(), kAuthors,
                                  kDescription, kInternalName};
}

// In the order the context is made: configuration, file table, package
// details, manifests, access rules, command authority; then put together.
webshell::AppContext build_app_context() {
  webshell::ClientConfig config = build_client_config();
  std::unique_ptr<webshell::EmbeddedFileTable> files = new_web_file_table();
  webshell::PackageDetails package = build_package_details();
  webshell::bridge::ManifestTable manifests = build_manifest_table();
  // The maker's site host becomes the one remote origin in the trusted-site grants besides the
  // development origin.
  webshell::bridge::AccessRules rules = build_access_rules(settings::MAKER_SITE_HOST);
  // The manifests and rules are moved in here and are not used afterwards.
  std::shared_ptr<webshell::bridge::CommandAuthority> authority =
      webshell::bridge::new_command_authority(std::move(manifests), std::move(rules));

  webshell::AppContext app;
  app.config = std::move(config);
  app.package = std::move(package);
  app.app_icon = std::nullopt;
  app.default_window_icon = DEFAULT_WINDOW_ICON;  // refers to the constant pixels
  app.tray_icon = std::nullopt;
  app.authority = std::move(authority);
  app.files = std::move(files);
  app.page_api_scripts = webshell::page_api_scripts();
  return app;
}

}  // namespace context
