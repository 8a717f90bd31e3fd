// Percent-encoding by the URL Standard's encode sets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace webshell::url {

enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Appends `in` to `out`, percent-encoding every byte of the set (bytes of
// non-ASCII characters always are).
void percent_encode_append(std::string& out, std::string_view in, EncodeSet set);

}  // namespace webshell::url
