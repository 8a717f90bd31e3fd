// The page-permission table: which native commands each page may call, from
// which origin and in which window, and the "opener" service's URL scope.
#pragma once

#include <string_view>
#include <vector>

#include "webshell/bridge/acl.hpp"

namespace context {

// The access rules with the maker's web site at `maker_site_host` (a host
// name, optionally with a port). Throws std::invalid_argument when that host
// makes no valid URL pattern.
webshell::bridge::AccessRules build_access_rules(std::string_view maker_site_host);

// The URLs the "opener" service may open: mail, telephone and web links.
std::vector<webshell::bridge::ScopeValue> opener_url_scopes();

}  // namespace context
