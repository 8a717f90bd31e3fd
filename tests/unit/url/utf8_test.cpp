// UTF-8 is read one way everywhere in the URL library: each maximal
// ill-formed part of the bytes is one U+FFFD, as the Encoding Standard's
// decoder reads it.
#include "webshell/url/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "webshell/url/glob.hpp"
#include "webshell/url/url.hpp"

namespace webshell::url {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Utf8, ValidatesLikeAStrictDecoder) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("Zelqa游戏盒子"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE6\xB8"));          // cut short
}

// Each ill-formed text between "a" and "b", with the number of U+FFFD the
// Encoding Standard's decoder gives for it: the repair, a URL's path and a
// glob's "?" all count the same characters.
TEST(Utf8, OneReplacementForEachMaximalIllFormedPart) {
  struct Case {
    const char* what;
    const char* bytes;
    std::size_t replacements;
  };
  const Case cases[] = {
      {"three-byte sequence cut short", "\xE2\x82", 1},
      {"four-byte sequence cut short", "\xF0\x9F\x98", 1},
      {"lead byte alone", "\xC3", 1},
      {"two cut sequences in a row", "\xE2\x82\xF0\x9F\x98", 2},
      {"overlong two-byte", "\xC0\xAF", 2},
      {"overlong two-byte, C1", "\xC1\xBF", 2},
      {"overlong three-byte", "\xE0\x80\xAF", 3},
      {"overlong four-byte", "\xF0\x80\x80\xAF", 4},
      {"high surrogate", "\xED\xA0\x80", 3},
      {"low surrogate", "\xED\xBF\xBF", 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"lead byte F5", "\xF5\x80\x80\x80", 4},
      {"byte FF", "\xFF", 1},
      {"lone continuation byte", "\x80", 1},
      {"two continuation bytes", "\xBF\x80", 2},
  };
  const std::string replacement = "\xEF\xBF\xBD";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = std::string("a") + c.bytes + "b";
    EXPECT_FALSE(is_valid_utf8(text));
    EXPECT_EQ(to_valid_utf8(text), "a" + repeat(replacement, c.replacements) + "b");

    const auto url = parse_url("http://h/" + text);
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->path, "/a" + repeat("%EF%BF%BD", c.replacements) + "b");

    const auto glob = GlobPattern::parse("a" + repeat("?", c.replacements) + "b");
    ASSERT_TRUE(glob.ok());
    EXPECT_TRUE(glob->matches(text));
  }
}

// Tabs and newlines leave a URL after its bytes are decoded: a tab inside a
// broken sequence does not make it whole.
TEST(Utf8, UrlBytesAreDecodedBeforeTabsGo) {
  const auto url = parse_url("http://h/\xE2\t\x82\xAC");
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(url->path, "/" + repeat("%EF%BF%BD", 3));
  EXPECT_EQ(parse_url("http://h/\xE2\x82\xAC\t")->path, "/%E2%82%AC");
}

}  // namespace
}  // namespace webshell::url
