/*
 * Tests GlobPattern::parse and GlobPattern::matches. The first table pairs each pattern with a
 * text and the expected answer, and also checks that text() gives back the pattern unchanged. The
 * later tests cover set brackets that are never closed and a star-heavy pattern run against a long
 * text.
 */
#include "webshell/url/glob.hpp"

#include <gtest/gtest.h>

namespace webshell::url {
namespace {

// In this table "*" matches any run of characters, the empty text and "/" included. "?" takes one
// whole UTF-8 character, so a three-byte character counts as one. A "]" right after "[" or "[!" is
// a literal, as are a trailing "-" and a "*" inside a set.
TEST(GlobPattern, MatchesWholeTextCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", "main", true},
      {"*", "aHR0cHM6Ly93d3cu", true},
      {"*", "a/b\\c", true},
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main ", false},
      {"main", "mainx", false},
      {"main", "", false},
      {"", "", true},
      {"", "a", false},
      {"new*", "newwindow", true},
      {"new*", "ne", false},
      {"*window", "newwindow", true},
      {"*/b", "a/x/b", true},  // "*" crosses "/"
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"a**", "a", true},
      {"?", "x", true},
      {"?", "", false},
      {"?", "xy", false},
      {"?", "\xE6\xB8\xB8", true},  // one character, several bytes
      {"??", "\xE6\xB8\xB8", false},
      {"win?ow", "window", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "Bx", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "a", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[a-]", "-", true},
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"[\xE4\xB8\x80-\xE9\xBE\xA5]", "\xE6\xB8\xB8", true},
      {"*[0-9]", "window12", true},
      {"*[0-9]", "window", false},
  };
  for (const auto& c : cases) {
    const auto glob = GlobPattern::parse(c.pattern);
    ASSERT_TRUE(glob.ok()) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.match) << '"' << c.pattern << "\" vs \"" << c.text << '"';
    EXPECT_EQ(glob->text(), c.pattern);
  }
}

TEST(GlobPattern, RefusesUnclosedSets) {
  // "[]" and "[!]" count as unclosed because their "]" is a literal member of the set, so nothing
  // is left to close it.
  for (const char* pattern : {"[", "[abc", "a[", "[]", "[!]", "[!"}) {
    EXPECT_FALSE(GlobPattern::parse(pattern).ok()) << pattern;
  }
}

TEST(GlobPattern, LongTextsStayCheap) {
  // Backtracking to the last star only: this finishes at once.
  const auto glob = GlobPattern::parse("*a*a*a*a*a*b");
  ASSERT_TRUE(glob);
  // The text is 20000 "a" bytes with no "b", so the final "b" can never match and every star has
  // to give up.
  EXPECT_FALSE(glob->matches(std::string(20000, 'a')));
}

}  // namespace
}  // namespace webshell::url
