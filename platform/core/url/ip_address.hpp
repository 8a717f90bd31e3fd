// IPv4 and IPv6 addresses as URL hosts: their parsers and serialisers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell::url {

// Whether a domain's last label (a final dot aside) is a number, which makes
// the host an IPv4 address: all digits, or a valid "0x" or octal number.
bool ends_in_a_number(std::string_view domain);

// One to four numbers, decimal, octal ("0" prefix) or hex ("0x"), the last
// filling the bytes that remain: "0x7f.1" is 127.0.0.1.
Result<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

using Ipv6 = std::array<std::uint16_t, 8>;

// The text between the brackets; "::" compresses, a dotted IPv4 address may
// end it. Serialised in lower case with the first longest run of zero
// pieces compressed.
Result<Ipv6> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const Ipv6& address);

}  // namespace webshell::url
