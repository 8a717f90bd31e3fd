// URLs as the WHATWG URL Standard parses and serialises them. Written by
// hand: Debian 12 packages no C++ library that parses URLs the way browsers
// do (the ones it has follow RFC 3986, which differs for the pages a browser
// loads).
#include "webshell/url/url.hpp"

#include <algorithm>

#include "special_schemes.hpp"
#include "url_parser.hpp"
#include "webshell/url/utf8.hpp"

namespace webshell::url {

namespace {

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + host.size() + path.size() + 16 + (query ? query->size() : 0) +
              (fragment ? fragment->size() : 0));
  out += scheme;
  out += ':';
  if (host_kind != HostKind::None) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without the "/." a first empty segment would read back as a host.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    const auto inner = parse_url(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme == "file") return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ':' + std::to_string(*port);
  return out;
}

Result<Url> parse_url(std::string_view input, const Url* base) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  const bool has_tab_or_newline =
      std::any_of(input.begin(), input.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  const bool valid = is_valid_utf8(input);
  if (!has_tab_or_newline && valid) return basic_url_parse(input, base);
  // The parser reads code points: the bytes are decoded first, each
  // ill-formed part becoming U+FFFD, and then tabs and newlines go (a tab
  // inside a broken sequence does not join its halves).
  const std::string decoded = valid ? std::string() : to_valid_utf8(input);
  const std::string_view text = valid ? input : std::string_view(decoded);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  return basic_url_parse(cleaned, base);
}

std::optional<std::string_view> url_domain(const Url& url) {
  if (url.host_kind != HostKind::Domain) return std::nullopt;
  return std::string_view(url.host);
}

std::string_view url_path(const Url& url) { return url.path; }

std::string_view url_query(const Url& url) {
  return url.query ? std::string_view(*url.query) : std::string_view{};
}

}  // namespace webshell::url
