// Well-formed UTF-8 by the byte sequences of the Unicode standard (table 3-7).
#pragma once

#include <string>
#include <string_view>

namespace webshell::url {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `text` as the Encoding Standard's UTF-8 decoder reads it: one U+FFFD for
// each maximal ill-formed part ("\xE2\x82" cut short gives one, the overlong
// "\xC0\xAF" two).
std::string to_valid_utf8(std::string_view text);

}  // namespace webshell::url
