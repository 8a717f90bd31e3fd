// URL patterns after the WHATWG URL Pattern Standard, with the shell's rule:
// a pattern that gives no path, or the path "/", matches any path, and a
// missing or empty query or fragment matches anything.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/url.hpp"

namespace webshell {

class UrlPattern {
 public:
  // Parses a constructor string such as "https://*" or "http://localhost:8001".
  static std::optional<UrlPattern> parse(std::string_view pattern);

  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

  UrlPattern(const UrlPattern&);
  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(const UrlPattern&);
  UrlPattern& operator=(UrlPattern&&) noexcept;
  ~UrlPattern();

 private:
  UrlPattern();
  struct Compiled;
  std::string text_;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace webshell
