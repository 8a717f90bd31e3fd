#include "context.hpp"

#include <string>
#include <utility>

#include "config.hpp"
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
  std::optional<webshell::Version> version = webshell::parse_version(VERSION_TEXT);
  if (!version) webshell::task_fatal("the package version does not parse: " + std::string(VERSION_TEXT));
  return webshell::PackageDetails{std::string(PRODUCT_NAME), std::move(*version), kAuthors, kDescription,
                                  kInternalName};
}

}  // namespace context
