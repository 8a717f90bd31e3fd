// Well-formed UTF-8 by the byte sequences of the Unicode standard (table 3-7).
#pragma once

#include <string>
#include <string_view>

namespace webshell::url {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `text` with every ill-formed part replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace webshell::url
