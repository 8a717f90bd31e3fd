// The host parser: domains through IDNA, IPv4 and IPv6 addresses, opaque
// hosts of other schemes.
#pragma once

#include <string>
#include <string_view>

#include "webshell/result.hpp"
#include "webshell/url/url.hpp"

namespace webshell::url {

struct Host {
  std::string text;  // serialised
  HostKind kind = HostKind::None;
};

// `special` selects domain and IPv4 parsing (after percent-decoding) over
// opaque hosts.
Result<Host> parse_host(std::string_view input, bool special);

// UTS #46 ToASCII of a domain as the URL Standard runs it (not strict),
// then the forbidden-code-point check.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace webshell::url
