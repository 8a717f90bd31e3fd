// The basic URL parser.
#pragma once

#include <string_view>

#include "webshell/result.hpp"
#include "webshell/url/url.hpp"

namespace webshell::url {

// Runs the basic URL parser (without state override: the shell never edits
// URLs in place) over `input`, which holds no tab or newline, starts and
// ends with no C0 control or space, and is well-formed UTF-8.
Result<Url> basic_url_parse(std::string_view input, const Url* base);

}  // namespace webshell::url
