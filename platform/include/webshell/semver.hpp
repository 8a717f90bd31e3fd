// Semantic versions (Semantic Versioning 2.0.0).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers joined by ".", empty when none
  std::string build;  // build metadata joined by ".", empty when none

  std::string to_string() const;  // "1.0.6", "1.0.7-beta", "1.0.6+1"
};

// Strict parse of a whole text; an error naming the text when it is not a
// semantic version.
Result<Version> parse_version(std::string_view text);

// Precedence of Semantic Versioning 2.0.0, then, as a last tie-break, a
// version without build metadata ranks below the same version with it
// (build metadata compared like pre-release identifiers).
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace webshell
