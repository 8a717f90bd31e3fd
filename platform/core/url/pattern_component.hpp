// The components of a URL pattern, and the compiler of one component's
// pattern string: tokens, parts, then a matcher.
#pragma once

#include <cstdint>
#include <string_view>

#include "pattern_matcher.hpp"
#include "pattern_parser.hpp"
#include "webshell/result.hpp"

namespace webshell::url {

enum Component : std::uint8_t {
  kProtocol,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kComponentCount
};

// How each component's fixed text is canonicalised: protocol lower-cased,
// domains IDNA-mapped, the port's number without leading zeros,
// percent-encoding of user info, path, query and fragment.
Status encode_protocol(std::string_view in, std::string& out, bool special);
Status encode_userinfo(std::string_view in, std::string& out, bool special);
Status encode_hostname(std::string_view in, std::string& out, bool special);
Status encode_port(std::string_view in, std::string& out, bool special);
Status encode_pathname(std::string_view in, std::string& out, bool special);
Status encode_search(std::string_view in, std::string& out, bool special);
Status encode_hash(std::string_view in, std::string& out, bool special);

Result<Matcher> compile_component(std::string_view pattern, PartOptions options, Encoder encode,
                                  bool special);

}  // namespace webshell::url
