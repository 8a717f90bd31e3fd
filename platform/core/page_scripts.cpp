// The page-side scripts of the shell and its services, embedded at build time
// from platform/core/js.
#include "webshell/context.hpp"
#include "webshell/page_scripts_embedded.hpp"
#include "webshell/service_scripts.hpp"

namespace webshell {

std::vector<std::string_view> page_api_scripts() {
  return {embedded_js::API_CORE,   embedded_js::API_DIALOG, embedded_js::API_GLOBAL_SHORTCUT,
          embedded_js::API_OPENER, embedded_js::API_SHELL,  embedded_js::API_UPDATER};
}

std::vector<std::string_view> service_link_scripts() {
  return {embedded_js::LINKS_SHELL, embedded_js::LINKS_OPENER};
}

}  // namespace webshell
