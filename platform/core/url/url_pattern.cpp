// URL patterns: the URL Pattern Standard's constructor-string and
// pattern-string parsers, compiled into small matchers instead of regular
// expressions. Written by hand: Debian 12 has no URL Pattern library for
// C++. See url_pattern.hpp for the supported subset.
#include "webshell/url/url_pattern.hpp"

#include <array>
#include <charconv>

#include "constructor_parser.hpp"
#include "host.hpp"
#include "pattern_component.hpp"
#include "pattern_matcher.hpp"
#include "special_schemes.hpp"

namespace webshell::url {

struct UrlPattern::Compiled {
  std::array<Matcher, kComponentCount> components;
};

UrlPattern::UrlPattern() = default;
UrlPattern::UrlPattern(const UrlPattern& other)
    : text_(other.text_),
      compiled_(other.compiled_ ? std::make_unique<Compiled>(*other.compiled_) : nullptr) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(const UrlPattern& other) {
  if (this != &other) {
    text_ = other.text_;
    compiled_ = other.compiled_ ? std::make_unique<Compiled>(*other.compiled_) : nullptr;
  }
  return *this;
}
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  ASSIGN_OR_RETURN(ConstructorString init, parse_constructor_string(pattern));
  auto& c = init.components;
  // Without a base URL a pattern must name its protocol.
  if (!c[kProtocol]) return make_error("pattern without a protocol");

  // The shell's rule: no path or "/" matches any path; no or an empty query
  // or fragment matches anything.
  if (!c[kPathname] || *c[kPathname] == "/") c[kPathname] = "*";
  if (!c[kSearch] || c[kSearch]->empty()) c[kSearch] = "*";
  if (!c[kHash] || c[kHash]->empty()) c[kHash] = "*";
  // A host without a port stands for the scheme's default port, except the
  // wildcard host, which admits every host on every port.
  if (c[kHostname] && !c[kPort] && *c[kHostname] != "*") c[kPort] = "";
  for (auto& component : c) {
    if (!component) component = "*";
  }
  if (const auto port = default_port(*c[kProtocol]); port && *c[kPort] == std::to_string(*port)) {
    c[kPort] = "";
  }

  const bool special = init.protocol_is_special;
  const PartOptions none{};
  const PartOptions hostname{'.', 0};
  const PartOptions pathname = special ? PartOptions{'/', '/'} : PartOptions{};
  struct Spec {
    Component component;
    PartOptions options;
    Encoder encode;
  };
  const Spec specs[] = {
      {kProtocol, none, encode_protocol}, {kUsername, none, encode_userinfo},
      {kPassword, none, encode_userinfo}, {kHostname, hostname, encode_hostname},
      {kPort, none, encode_port},         {kPathname, pathname, encode_pathname},
      {kSearch, none, encode_search},     {kHash, none, encode_hash},
  };
  UrlPattern result;
  result.text_ = std::string(pattern);
  result.compiled_ = std::make_unique<Compiled>();
  for (const Spec& spec : specs) {
    ASSIGN_OR_RETURN(Matcher matcher,
                     compile_component(*c[spec.component], spec.options, spec.encode, special));
    // A whole host without pattern syntax is canonicalised as URLs are, so
    // that "0x7f.1" and "[0::1]" match the pages they name.
    if (spec.component == kHostname && special && matcher.mode == Matcher::Mode::Exact &&
        !matcher.exact.empty()) {
      ASSIGN_OR_RETURN(Host host, parse_host(matcher.exact, true));
      matcher.exact = std::move(host.text);
    }
    result.compiled_->components[spec.component] = std::move(matcher);
  }
  return result;
}

bool UrlPattern::matches(const Url& url) const { return match(url, nullptr); }

bool UrlPattern::matches(const Url& url, std::size_t& steps) const { return match(url, &steps); }

bool UrlPattern::match(const Url& url, std::size_t* steps) const {
  const auto& m = compiled_->components;
  if (!m[kProtocol].matches(url.scheme, steps) || !m[kHostname].matches(url.host, steps)) return false;
  if (m[kPort].mode != Matcher::Mode::Any) {
    char digits[8];
    std::size_t length = 0;
    if (url.port)
      length =
          static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, *url.port).ptr - digits);
    if (!m[kPort].matches(std::string_view(digits, length), steps)) return false;
  }
  return m[kUsername].matches(url.username, steps) && m[kPassword].matches(url.password, steps) &&
         m[kPathname].matches(url.path, steps) &&
         m[kSearch].matches(url.query ? std::string_view(*url.query) : "", steps) &&
         m[kHash].matches(url.fragment ? std::string_view(*url.fragment) : "", steps);
}

}  // namespace webshell::url
