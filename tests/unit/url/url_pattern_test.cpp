/*
 * Tests UrlPattern::parse and UrlPattern::matches against URLs made by parse_url. The check helper
 * runs tables of patterns, each with URLs that must match and URLs that must not, and it also
 * requires text() to give back the pattern as written. Other tests list patterns that must be
 * refused, bound the matcher's step count as the URL grows, and check that copies and moves keep
 * their pattern.
 */
#include "webshell/url/url_pattern.hpp"

#include <gtest/gtest.h>

namespace webshell::url {
namespace {

struct Case {
  const char* pattern;
  std::vector<const char*> match;
  std::vector<const char*> no_match;
};

// Every case has to parse, and every listed input has to be a valid URL. Otherwise a failed match
// could come from a bad input instead of the pattern. SCOPED_TRACE tags each failure with the
// pattern under test.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    EXPECT_EQ(pattern->text(), c.pattern);
    for (const char* input : c.match) {
      const auto url = parse_url(input);
      ASSERT_TRUE(url) << input;
      EXPECT_TRUE(pattern->matches(*url)) << input;
    }
    for (const char* input : c.no_match) {
      const auto url = parse_url(input);
      ASSERT_TRUE(url) << input;
      EXPECT_FALSE(pattern->matches(*url)) << input;
    }
  }
}

// Per these cases, a pattern with only a protocol, a host and an optional port matches any path,
// query and fragment. Host letters are compared case-insensitively. ":443" in an https pattern
// means the same as no port. The pattern host "0x7f.1" reads as the address 127.0.0.1. Colons of
// an IPv6 host are escaped in the pattern because ":" starts a name.
TEST(UrlPattern, ShellOriginPatterns) {
  check({
      {"https://*",
       {"https://www.morvex.cn/pc.php", "https://127.0.0.1:18443/x?y#z", "https://[::1]:1/",
        "https://user:pw@a.b/"},
       {"http://www.morvex.cn/", "wss://a/", "mailto:a@b"}},
      {"http://*", {"http://a/", "http://a:8080/x?q"}, {"https://a/", "ws://a/"}},
      {"http://localhost:8001",
       {"http://localhost:8001/", "http://localhost:8001/any/path?q=1#f", "http://LOCALHOST:8001/a"},
       {"http://localhost:8002/", "http://localhost/", "https://localhost:8001/", "http://127.0.0.1:8001/",
        "http://localhost.evil.cn:8001/"}},
      {"https://localhost:18444",
       {"https://localhost:18444/x", "https://localhost:18444/?a#b"},
       {"https://localhost/", "https://localhost:18445/", "http://localhost:18444/"}},
      {"https://www.morvex.com",
       {"https://www.morvex.com/", "https://www.morvex.com/a/b?c=d#e", "https://www.morvex.com:443/x",
        "https://WWW.MORVEX.COM/"},
       {"https://www.morvex.com:8443/", "http://www.morvex.com/", "https://www.morvex.com.evil.cn/",
        "https://evil.cn/www.morvex.com", "https://evilwww.morvex.com/"}},
      {"https://WWW.Morvex.COM:443", {"https://www.morvex.com/x"}, {"https://www.morvex.com:444/"}},
      {"https://0x7f.1", {"https://127.0.0.1/"}, {"https://127.0.0.2/"}},
      {"https://[\\:\\:1]:8080", {"https://[::1]:8080/", "https://[0:0::1]:8080/x"}, {"https://[::2]:8080/"}},
  });
}

// Per these cases, a pattern path of "/" alone, or an empty "?" or "#", matches any path, query or
// fragment. ":id" takes exactly one non-empty segment, and a trailing "?" makes the segment and
// its slash optional. A pattern space matches both a raw and a percent-encoded space. A pattern
// fragment of "*" also matches a URL that has no fragment.
TEST(UrlPattern, PathsQueriesAndFragments) {
  check({
      {"https://example.com/", {"https://example.com/", "https://example.com/a/b?c#d"}, {}},
      {"https://example.com/?#", {"https://example.com/a?b#c"}, {}},
      {"https://example.com/app/*",
       {"https://example.com/app/", "https://example.com/app/x/y"},
       {"https://example.com/app", "https://example.com/other"}},
      {"https://example.com/users/:id",
       {"https://example.com/users/42", "https://example.com/users/42?x"},
       {"https://example.com/users/", "https://example.com/users/42/x"}},
      {"https://example.com/books/:id?",
       {"https://example.com/books", "https://example.com/books/1"},
       {"https://example.com/books/1/2", "https://example.com/booksX"}},
      {"https://example.com/foo{/bar}?",
       {"https://example.com/foo", "https://example.com/foo/bar"},
       {"https://example.com/foo/baz", "https://example.com/foo/"}},
      {"https://example.com/a b",
       {"https://example.com/a%20b", "https://example.com/a b"},
       {"https://example.com/a"}},
      {"https://example.com/search?q=*",
       {"https://example.com/search?q=abc", "https://example.com/search?q="},
       {"https://example.com/search?x=1", "https://example.com/search"}},
      {"https://example.com/#frag", {"https://example.com/x#frag"}, {"https://example.com/#other"}},
      {"https://example.com/x#*",
       {"https://example.com/x", "https://example.com/x#y"},
       {"https://example.com/y"}},
      // A broken UTF-8 sequence is one character and takes nothing after it:
      // ":id" stays a name.
      {"https://example.com/\xE2:id",
       {"https://example.com/%E2x"},
       {"https://example.com/%E2", "https://example.com/%E2x/y"}},
  });
}

// "*." before the domain needs at least one label, while ":sub" takes exactly one. A port other
// than the default fails when the pattern names none. "{...}?" makes part of a host or protocol
// optional. The protocol is compared without regard to case. A literal "+" has to be escaped.
TEST(UrlPattern, HostsAndProtocols) {
  check({
      {"https://*.example.com",
       {"https://a.example.com/", "https://a.b.example.com/"},
       {"https://example.com/", "https://a.example.com:8443/"}},
      {"https://:sub.example.com",
       {"https://a.example.com/"},
       {"https://a.b.example.com/", "https://example.com/"}},
      {"https://{www.}?example.com",
       {"https://example.com/", "https://www.example.com/"},
       {"https://w.example.com/"}},
      {"http{s}?://example.com", {"http://example.com/", "https://example.com/x"}, {"ftp://example.com/"}},
      {"HTTPS://*", {"https://a/"}, {"http://a/"}},
      {"mailto:*", {"mailto:a@b", "mailto:"}, {"https://a/", "tel:1"}},
      {"tel:\\+86*", {"tel:+8612345"}, {"tel:+1555"}},
  });
}

TEST(UrlPattern, RefusesWhatItDoesNotSupport) {
  for (const char* text : {
           "https://example.com/(\\d+)",  // regular expression
           "https://example.com/:id+",    // repetition
           "https://example.com/:id*", "https://example.com/{a}+",
           "/relative/path",  // no protocol, no base URL
           "example.com", "",
           "https://example.com/:a/:a",  // duplicate name
           "https://exa mple.com",       // forbidden in a host
           "https://example.com:99999", "https://example.com:8o",
           "https://{example.com",  // unclosed group
           "https://example.com/:\xC3\xA9", "ht tp://x",
           "tel:+86*",  // "+" is a modifier: written "\\+" in a pattern
       }) {
    // Each of these has to fail when parsed, rather than produce a pattern that matches nothing.
    EXPECT_FALSE(UrlPattern::parse(text).ok()) << text;
  }
}

// Wildcards and optional groups in a row let a backtracking matcher try
// every way of cutting the text (a 139-byte pattern took seconds). Matching
// must stay linear in the URL: eight times the URL, at most about eight
// times the steps, and the right answer at every length.
TEST(UrlPattern, MatchingIsLinearInTheUrl) {
  // Builds a pattern or URL piece repeated `times` times, so the cases below can stack many
  // wildcards or optional groups.
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* what;
    std::string pattern;
    std::string url_start;  // then n times "a", then the end
    std::string url_end;
    bool matches;
  };
  // Each case is tried with "a" runs of 400 and 3200 bytes between url_start and url_end. The
  // pairs differ only in the URL's end, so the same pattern is timed both failing and succeeding.
  const std::vector<Case> cases = {
      {"any-run wildcards", "https://h/" + repeat("*a", 8) + "\\c", "https://h/", "b", false},
      {"any-run wildcards, matching", "https://h/" + repeat("*a", 8) + "\\c", "https://h/", "c", true},
      {"optional segments", "https://h/{:a}?{:b}?{:c}?{:d}?{:e}?{:f}?{:g}?{:h}?/c", "https://h/", "/d",
       false},
      {"optional segments, matching", "https://h/{:a}?{:b}?{:c}?{:d}?{:e}?{:f}?{:g}?{:h}?/c", "https://h/",
       "/c", true},
      {"optional groups and host segments",
       "https://{:x}?" + repeat("*a", 6) + ".h/x" + repeat("{a}?", 24) + repeat("a", 24) + "*", "https://b",
       ".h/x" + repeat("a", 40) + "b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern);
    // matches has an overload that adds its work into this counter. The overload without it has to
    // give the same answer.
    std::size_t steps[2] = {0, 0};
    const std::size_t lengths[2] = {400, 3200};
    for (int k = 0; k < 2; ++k) {
      const auto url = parse_url(c.url_start + std::string(lengths[k], 'a') + c.url_end);
      ASSERT_TRUE(url);
      EXPECT_EQ(pattern->matches(*url, steps[k]), c.matches) << lengths[k];
      EXPECT_EQ(pattern->matches(*url), c.matches) << lengths[k];
    }
    // With 400 bytes, the count has to exceed the run length, so a counter that never moves cannot
    // pass the bound below.
    EXPECT_GT(steps[0], lengths[0]);
    // The run grows eightfold, from 400 to 3200. Allowing nine times the steps leaves one step of
    // slack per original step, and anything worse than linear would blow well past it.
    EXPECT_LE(steps[1], steps[0] * 9) << steps[0] << " then " << steps[1];
  }
}

// After the move only `moved` is used, and it is then copy-assigned from another pattern. So
// `copy` must still match its own origin, and `moved` must have taken the https pattern's text and
// behavior in full.
TEST(UrlPattern, CopiesAndMovesKeepTheirPattern) {
  auto original = UrlPattern::parse("http://localhost:8001");
  ASSERT_TRUE(original);
  const UrlPattern copy = *original;
  UrlPattern moved = std::move(*original);
  auto other = UrlPattern::parse("https://*");
  ASSERT_TRUE(other);
  moved = *other;  // copy-assign over a live pattern
  const auto page = parse_url("http://localhost:8001/x");
  const auto secure = parse_url("https://example.com/");
  ASSERT_TRUE(page && secure);
  EXPECT_TRUE(copy.matches(*page));
  EXPECT_FALSE(copy.matches(*secure));
  EXPECT_TRUE(moved.matches(*secure));
  EXPECT_EQ(moved.text(), "https://*");
}

}  // namespace
}  // namespace webshell::url
