/*
 * Percent-encodes and percent-decodes URL text. A table built at compile time records, for each
 * byte, a bit for each encode set that contains it. percent_encode_append tests one set's bit per
 * byte, and percent_decode reverses each "%XX" sequence with two valid hex digits.
 */
#include "percent_encoding.hpp"

#include <array>

#include "ascii.hpp"
#include "webshell/url/url.hpp"

namespace webshell::url {

namespace {

constexpr std::uint8_t kC0 = 1, kFragment = 2, kQuery = 4, kSpecialQuery = 8, kPath = 16, kUserinfo = 32;

// For each byte, the encode sets it belongs to (one bit a set).
constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  const auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  for (int c = 0; c < 256; ++c) {
    // Controls, DEL and every non-ASCII byte belong to all six sets, so UTF-8 text is encoded byte
    // by byte: the bytes 0xC3 0xA9 become "%C3%A9".
    if (c < 0x20 || c > 0x7e) t[c] = kC0 | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo;
  }
  add(" \"<>`", kFragment);
  // The sets nest: the special query set is the query set plus "'", the path set is the query set
  // plus "?^`{}", and user info adds "/:;=@[\]|" to the path set.
  add(" \"#<>", kQuery | kSpecialQuery | kPath | kUserinfo);
  add("'", kSpecialQuery);
  add("?^`{}", kPath | kUserinfo);
  add("/:;=@[\\]|", kUserinfo);
  return t;
}
constexpr auto kEncodeTable = make_encode_table();

std::uint8_t set_bit(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control:
      return kC0;
    case EncodeSet::Fragment:
      return kFragment;
    case EncodeSet::Query:
      return kQuery;
    case EncodeSet::SpecialQuery:
      return kSpecialQuery;
    case EncodeSet::Path:
      return kPath;
    case EncodeSet::Userinfo:
      return kUserinfo;
  }
  return kC0;
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

void percent_encode_append(std::string& out, std::string_view in, EncodeSet set) {
  // Reserving the input's size covers the case where nothing is encoded; each encoded byte grows
  // to three.
  out.reserve(out.size() + in.size());
  const std::uint8_t bit = set_bit(set);
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (kEncodeTable[c] & bit) {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 0xf];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A "%" without two hex digits after it is copied unchanged, so "%4" and "%zz" stay as
    // written, while "%2F" becomes "/".
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

}  // namespace webshell::url
