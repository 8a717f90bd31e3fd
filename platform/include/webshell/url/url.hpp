// URLs as the WHATWG URL Standard parses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell::url {

enum class HostKind : std::uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
  std::string scheme;    // lower-case, without the ":"
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::string host;  // serialised: domain lower-cased, IPv4 dotted, IPv6 in brackets
  HostKind host_kind = HostKind::None;
  std::optional<std::uint16_t> port;    // absent when it is the scheme's default
  std::string path;                     // serialised path ("/" at least for web URLs)
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  std::string href() const;    // the URL's serialisation
  std::string origin() const;  // "scheme://host[:port]", or "null" for opaque origins
  bool is_special() const;     // http, https, ws, wss, ftp, file
};

// Parses `input` (optionally against `base`). Leading and trailing C0 controls
// and spaces are stripped, tabs and newlines removed, and each ill-formed
// part of the UTF-8 becomes U+FFFD, as the standard says. The error names
// why the text is no URL.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The host when it is a domain name; absent for IP addresses and URLs without host.
std::optional<std::string_view> url_domain(const Url& url);
// The serialised path; never absent.
std::string_view url_path(const Url& url);
// The query without "?", or the empty text when there is none.
std::string_view url_query(const Url& url);

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in);

}  // namespace webshell::url
