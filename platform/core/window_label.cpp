/*
 * Accepts a label only when it is non-empty and every character is an ASCII letter, digit, '-',
 * '/', ':' or '_'.
 */
#include "webshell/config.hpp"

namespace webshell {

bool valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace webshell
