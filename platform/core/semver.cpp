// Semantic Versioning 2.0.0: strict parsing and precedence. Written by hand:
// no Debian package offers a C++ semantic-version library, and the grammar
// is small.
#include "webshell/semver.hpp"

#include <algorithm>
#include <limits>

namespace webshell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// A major, minor or patch number: "0" or digits without a leading zero, and
// it must fit 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers, none empty. Pre-release numeric identifiers
// must not carry leading zeros; build metadata may.
bool valid_identifiers(std::string_view s, bool numeric_leading_zero_allowed) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id =
        s.substr(start, dot == std::string_view::npos ? s.size() - start : dot - start);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    if (!numeric_leading_zero_allowed && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Numeric identifiers of any length compare by value: strip leading zeros
// (only build metadata has them), then the longer is larger, then digits.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const std::size_t nz = s.find_first_not_of('0');
    return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
  };
  const std::string_view sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  return sa.compare(sb) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    const auto by_value = compare_numeric(a, b);
    // "01" and "1" (build metadata only) are equal in value; keep the order
    // total so that different texts never compare equal.
    return by_value != 0 ? by_value : (a.compare(b) <=> 0);
  }
  if (na) return std::strong_ordering::less;  // numeric ranks below alphanumeric
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

// Identifier lists compared one by one; when one list is a prefix of the
// other, the shorter ranks lower.
std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b) {
  while (true) {
    const std::size_t da = a.find('.'), db = b.find('.');
    const auto order = compare_identifier(a.substr(0, da), b.substr(0, db));
    if (order != 0) return order;
    const bool more_a = da != std::string_view::npos, more_b = db != std::string_view::npos;
    if (!more_a || !more_b) return more_a <=> more_b;
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) s += '-' + pre;
  if (!build.empty()) s += '+' + build;
  return s;
}

Result<Version> parse_version(std::string_view text) {
  const std::string_view whole = text;
  const auto not_a_version = [whole] {
    return make_error("not a semantic version: \"" + std::string(whole) + "\"");
  };
  std::string_view build, pre;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    if (!valid_identifiers(build, true)) return not_a_version();
    text = text.substr(0, plus);
  }
  // The first "-" starts the pre-release; later ones belong to its identifiers.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (!valid_identifiers(pre, false)) return not_a_version();
    text = text.substr(0, dash);
  }
  const auto dot1 = text.find('.');
  if (dot1 == std::string_view::npos) return not_a_version();
  const auto dot2 = text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return not_a_version();
  const auto major = parse_number(text.substr(0, dot1));
  const auto minor = parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto patch = parse_number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return not_a_version();
  return Version{*major, *minor, *patch, std::string(pre), std::string(build)};
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!a.pre.empty()) {
    if (const auto order = compare_identifier_lists(a.pre, b.pre); order != 0) return order;
  }
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.build.empty()) return std::strong_ordering::equal;
  return compare_identifier_lists(a.build, b.build);
}

}  // namespace webshell
