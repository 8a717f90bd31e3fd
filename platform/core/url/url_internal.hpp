// Pieces of the URL parser that the URL-pattern compiler reuses to
// canonicalise the fixed text of a pattern the way URLs are canonicalised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/url.hpp"

namespace webshell::url {

enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Appends `in` to `out`, percent-encoding every byte of the set (bytes of
// non-ASCII characters always are).
void percent_encode_append(std::string& out, std::string_view in, EncodeSet set);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

struct Host {
  std::string text;  // serialised
  HostKind kind = HostKind::None;
};

// UTS #46 ToASCII of a domain as the URL Standard runs it (not strict),
// then the forbidden-code-point check.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// The host parser: `special` selects domain/IPv4 parsing over opaque hosts.
std::optional<Host> parse_host(std::string_view input, bool special);

}  // namespace webshell::url
