/*
 * Checks and repairs UTF-8 by stepping through the text with decode_utf8_char, one sequence or
 * ill-formed part at a time; repair writes U+FFFD for each ill-formed part.
 */
#include "webshell/url/utf8.hpp"

#include "utf8_decoder.hpp"

namespace webshell::url {

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_char(text, i);
    if (!c.well_formed) return false;
    i += c.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_char(text, i);
    if (c.well_formed) {
      out.append(text.substr(i, c.length));
    } else {
      // The three UTF-8 bytes of U+FFFD.
      out.append("\xEF\xBF\xBD");
    }
    i += c.length;
  }
  return out;
}

}  // namespace webshell::url
