// Shell-style wildcard matching over whole texts. Written by hand: the
// C library's fnmatch() depends on the locale and treats "/" and leading
// dots specially, and a label match must do neither.
#include "webshell/glob.hpp"

#include <algorithm>

namespace webshell::url {

namespace {

constexpr std::size_t kNoStar = std::string_view::npos;

// One character: a UTF-8 sequence, or a single byte of ill-formed input.
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 1;
  }
  return len;
}

char32_t char_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 2:
      return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
    case 3:
      return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    case 4:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
    default:
      return b(0);
  }
}

// The end of the set that starts with "[" at `open`, just past its "]", or
// npos when it is not closed. A "]" right after "[" or "[!" is a member.
std::size_t set_end(std::string_view pattern, std::size_t open) {
  std::size_t i = open + 1;
  if (i < pattern.size() && pattern[i] == '!') ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;
  const std::size_t close = pattern.find(']', i);
  return close == std::string_view::npos ? close : close + 1;
}

// Whether character `c` is in the set pattern[open, end).
bool set_contains(std::string_view pattern, std::size_t open, std::size_t end, char32_t c) {
  std::size_t i = open + 1;
  const bool negated = pattern[i] == '!';
  if (negated) ++i;
  const std::size_t last = end - 1;  // the closing "]"
  bool found = false;
  bool first = true;
  while (i < last) {
    if (!first && pattern[i] == ']') break;
    first = false;
    const std::size_t len = char_length(pattern, i);
    const char32_t low = char_at(pattern, i, len);
    i += len;
    if (i + 1 < last && pattern[i] == '-') {
      const std::size_t len2 = char_length(pattern, i + 1);
      const char32_t high = char_at(pattern, i + 1, len2);
      i += 1 + len2;
      if (c >= low && c <= high) found = true;
    } else if (c == low) {
      found = true;
    }
  }
  return found != negated;
}

}  // namespace

Result<GlobPattern> GlobPattern::parse(std::string_view pattern) {
  bool wildcard = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*' || pattern[i] == '?') {
      wildcard = true;
    } else if (pattern[i] == '[') {
      const std::size_t end = set_end(pattern, i);
      if (end == std::string_view::npos) return make_error("unclosed \"[\" in a glob pattern");
      wildcard = true;
      i = end - 1;
    }
  }
  GlobPattern glob;
  glob.text_ = std::string(pattern);
  const bool all_stars =
      !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [](char c) { return c == '*'; });
  glob.mode_ = all_stars ? Mode::MatchAll : wildcard ? Mode::General : Mode::Exact;
  return glob;
}

bool GlobPattern::matches(std::string_view text) const {
  if (mode_ == Mode::MatchAll) return true;
  const std::string_view pattern = text_;
  if (mode_ == Mode::Exact) return pattern == text;

  // Backtracking to the last "*" only: linear in practice, at worst the
  // product of the two lengths.
  std::size_t p = 0, t = 0;
  std::size_t star_p = kNoStar, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      const std::size_t tlen = char_length(text, t);
      if (pc == '?') {
        p += 1;
        t += tlen;
        continue;
      }
      if (pc == '[') {
        const std::size_t end = set_end(pattern, p);
        if (set_contains(pattern, p, end, char_at(text, t, tlen))) {
          p = end;
          t += tlen;
          continue;
        }
      } else {
        const std::size_t plen = char_length(pattern, p);
        if (plen == tlen && pattern.compare(p, plen, text, t, tlen) == 0) {
          p += plen;
          t += tlen;
          continue;
        }
      }
    }
    if (star_p == kNoStar) return false;
    p = star_p;
    star_t += char_length(text, star_t);
    t = star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace webshell::url
