// The one UTF-8 decoder of the URL library, on ICU's UTF-8 macros. It reads
// a well-formed sequence as its code point, and each maximal ill-formed part
// (the longest start of a well-formed sequence, or else one byte) as one
// U+FFFD, as the Encoding Standard's decoder does: "\xE2\x82" cut short is
// one replacement, the overlong "\xC0\xAF" two.
#pragma once

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace webshell::url {

struct Utf8Char {
  char32_t code_point;  // U+FFFD for an ill-formed part
  std::size_t length;   // in bytes, 1 to 4
  bool well_formed;
};

// The character that starts at `at` (< text.size()).
inline Utf8Char decode_utf8_char(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t next = at;
  UChar32 c;
  U8_NEXT(bytes, next, text.size(), c);
  if (c < 0) return {U'\uFFFD', next - at, false};
  return {static_cast<char32_t>(c), next - at, true};
}

}  // namespace webshell::url
