/*
 * Checks the semantic-version parser and the order it defines. parse_version splits text into
 * three numbers, a pre-release part and a build part, or refuses it with one fixed message.
 * compare_versions ranks two parsed versions. The tables pin down the edges of both, from leading
 * zeros and 64-bit overflow to the part the build plays in the order.
 */
#include "webshell/semver.hpp"

#include <gtest/gtest.h>

namespace {

using webshell::compare_versions;
using webshell::parse_version;

TEST(ParseVersion, AcceptsAndSplits) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  // Only the first "-" ends the patch number, so "1.0.0---" keeps "--" as its pre-release. "0a"
  // passes because only purely numeric identifiers must not start with zero.
  const Case cases[] = {
      {"1.0.6", 1, 0, 6, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"1.0.7-beta", 1, 0, 7, "beta", ""},
      {"1.0.6+1", 1, 0, 6, "", "1"},
      {"1.2.3-alpha.1-x.0+build.007.sha-5", 1, 2, 3, "alpha.1-x.0", "build.007.sha-5"},
      {"1.0.0-0a", 1, 0, 0, "0a", ""},
      {"1.0.0---", 1, 0, 0, "--", ""},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_version(c.text);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(ParseVersion, RejectsWhatIsNotASemanticVersion) {
  // Leading zeros are refused in the three numbers and in numeric pre-release identifiers such as
  // "01". Empty identifiers, a second "+", surrounding spaces, non-ASCII letters and one past the
  // std::uint64_t range are refused as well.
  const char* const rejects[] = {
      "",
      "v1.0.0",
      "1.0",
      "1",
      "1.0.0.0",
      "01.0.0",
      "1.00.0",
      "1.0.01",
      "1.0.0-",
      "1.0.0+",
      "1.0.0-a..b",
      "1.0.0-01",
      "1.0.0+a+b",
      "1.0.0-a_b",
      " 1.0.0",
      "1.0.0 ",
      "1.0.0-beta.",
      "1..0",
      "a.b.c",
      "-1.0.0",
      "1.0.0-é",
      "18446744073709551616.0.0",
  };
  for (const char* text : rejects) {
    const auto v = parse_version(text);
    ASSERT_FALSE(v.ok()) << '"' << text << '"';
    EXPECT_EQ(v.error().message, "not a semantic version: \"" + std::string(text) + "\"");
  }
}

// Unlike plain semantic versioning, the build part counts. A version without one ranks below the
// same version with one, numeric build identifiers compare by value ("+2" below "+10"), and a tie
// in value falls back to the text.
TEST(CompareVersions, PrecedenceTable) {
  // Each pair: the first ranks strictly below the second.
  const std::pair<const char*, const char*> ascending[] = {
      {"1.0.6", "1.0.6+1"},
      {"1.0.6", "1.0.7-beta"},
      {"1.0.6-beta", "1.0.6"},
      {"1.0.6", "1.0.10"},
      {"1.9.0", "1.10.0"},
      {"1.0.0", "2.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-Z", "1.0.0-a"},  // ASCII order: upper case first
      {"1.0.0-rc.1+b", "1.0.0"},
      {"1.0.0-1", "1.0.0-a"},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
      {"1.0.6+1", "1.0.6+2"},
      {"1.0.6+2", "1.0.6+10"},
      {"1.0.6+1", "1.0.6+1.a"},
      {"1.0.6+01", "1.0.6+1"},  // equal in value, still ordered by text
  };
  for (const auto& [low, high] : ascending) {
    SCOPED_TRACE(std::string(low) + " < " + high);
    const auto a = parse_version(low), b = parse_version(high);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::less);
    EXPECT_EQ(compare_versions(*b, *a), std::strong_ordering::greater);
  }
  for (const char* same : {"1.0.6", "1.0.6-beta.1", "1.0.6+build.5"}) {
    const auto v = parse_version(same);
    ASSERT_TRUE(v);
    EXPECT_EQ(compare_versions(*v, *v), std::strong_ordering::equal) << same;
  }
}

}  // namespace
