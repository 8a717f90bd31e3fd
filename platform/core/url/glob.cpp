// Shell-style wildcard matching over whole texts. Written by hand: the C
// library's fnmatch() reads characters by the process's locale, which a GTK
// program takes from the user ("?" is one byte under the C locale and one
// character under a UTF-8 one), and a label must match the same everywhere.
// Characters are read by the URL library's one UTF-8 decoder.
#include "webshell/url/glob.hpp"

#include <algorithm>

#include "utf8_decoder.hpp"

namespace webshell::url {

namespace {

constexpr std::size_t kNoStar = std::string_view::npos;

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
    const Utf8Char low = decode_utf8_char(pattern, i);
    i += low.length;
    if (i + 1 < last && pattern[i] == '-') {
      const Utf8Char high = decode_utf8_char(pattern, i + 1);
      i += 1 + high.length;
      if (c >= low.code_point && c <= high.code_point) found = true;
    } else if (c == low.code_point) {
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
      const Utf8Char tc = decode_utf8_char(text, t);
      if (pc == '?') {
        p += 1;
        t += tc.length;
        continue;
      }
      if (pc == '[') {
        const std::size_t end = set_end(pattern, p);
        if (set_contains(pattern, p, end, tc.code_point)) {
          p = end;
          t += tc.length;
          continue;
        }
      } else {
        const std::size_t plen = decode_utf8_char(pattern, p).length;
        if (plen == tc.length && pattern.compare(p, plen, text, t, tc.length) == 0) {
          p += plen;
          t += tc.length;
          continue;
        }
      }
    }
    if (star_p == kNoStar) return false;
    p = star_p;
    star_t += decode_utf8_char(text, star_t).length;
    t = star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace webshell::url
