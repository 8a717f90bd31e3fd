// URL patterns after the WHATWG URL Pattern Standard, with the shell's rules:
// - a pattern that gives no path, or the path "/", matches any path, and a
//   missing or empty query or fragment matches anything;
// - a pattern that gives a host but no port matches only the scheme's
//   default port ("https://example.com" is not "https://example.com:8443"),
//   except the wildcard host: "https://*" matches every host on every port.
//
// Supported: constructor strings with a protocol (there is no base URL), in
// the standard's grammar, made of
// - fixed text, where a backslash escapes the next character; it is
//   canonicalised like the URL part it stands for (protocol and domain
//   lower-cased, IDNA-mapped, a whole host as URLs serialise it,
//   percent-encoding of path, query, fragment and user info, default
//   ports dropped);
// - "*" (any run of characters, the delimiters included);
// - ":name" (one or more characters up to the component's delimiter: "/" in
//   paths of special schemes, "." in host names, none elsewhere), taking a
//   preceding "/" in such paths as its prefix;
// - "{...}" groups of fixed text, a name or "*", and the "?" modifier on
//   a group, a name or "*" (optional).
// Refused (parse error): regular-expression groups "(...)", the "+" and
// "*" modifiers (repetition), names with non-ASCII characters, duplicate
// names, patterns without a protocol, and whatever the standard refuses.
// Matching is case-sensitive (no ignoreCase option), and takes time linear in
// the URL's length for any pattern.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "webshell/result.hpp"
#include "webshell/url/url.hpp"

namespace webshell::url {

class UrlPattern {
 public:
  // Parses a constructor string such as "https://*" or "http://localhost:8001";
  // the error names what the pattern breaks or what is not supported.
  static Result<UrlPattern> parse(std::string_view pattern);

  bool matches(const Url& url) const;
  // The same, adding to `steps` the matcher's states visited. For each byte
  // of the URL that is at most twice the compiled pattern's length, so the
  // count grows linearly with the URL (tests and benchmarks read it).
  bool matches(const Url& url, std::size_t& steps) const;
  const std::string& text() const { return text_; }

  UrlPattern(const UrlPattern&);
  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(const UrlPattern&);
  UrlPattern& operator=(UrlPattern&&) noexcept;
  ~UrlPattern();

 private:
  UrlPattern();
  bool match(const Url& url, std::size_t* steps) const;
  struct Compiled;
  std::string text_;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace webshell::url
