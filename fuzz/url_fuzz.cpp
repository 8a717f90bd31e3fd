// Page URLs come from the pages themselves: the URL parser, the URL-pattern
// and glob compilers and their matchers must take any bytes without fault,
// and a serialised URL must parse back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "webshell/url/glob.hpp"
#include "webshell/url/url.hpp"
#include "webshell/url/url_pattern.hpp"

namespace {

void check_round_trip(const webshell::url::Url& url) {
  const std::string href = url.href();
  const auto again = webshell::url::parse_url(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "href does not parse back to itself: %s\n", href.c_str());
    std::abort();
  }
  (void)url.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = webshell::url::parse_url("https://www.morvex.cn/a/b/c?q#f");
  static const auto file_base = webshell::url::parse_url("file:///C:/a/b");

  const auto url = webshell::url::parse_url(input);
  if (url) check_round_trip(*url);
  for (const auto* b : {&*base, &*file_base}) {
    if (const auto relative = webshell::url::parse_url(input, b)) check_round_trip(*relative);
  }

  if (const auto pattern = webshell::url::UrlPattern::parse(input)) {
    if (url) (void)pattern->matches(*url);
    (void)pattern->matches(*base);
  }
  if (const auto glob = webshell::url::GlobPattern::parse(input)) {
    (void)glob->matches(input);
    (void)glob->matches("main");
  }
  return 0;
}
