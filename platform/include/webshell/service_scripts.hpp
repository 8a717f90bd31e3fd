// The link-click scripts of the "shell" and "opener" services. A backend adds
// them to every web view it creates, at document start in the top frame,
// after the page-side API scripts (page_api_scripts() of context.hpp), in
// this order: "shell", then "opener". They reach the native side through the
// page-side API object and do nothing in a page without it.
#pragma once

#include <string_view>
#include <vector>

namespace webshell {

std::vector<std::string_view> service_link_scripts();

}  // namespace webshell
