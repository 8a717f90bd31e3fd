/*
 * Parses and serialises the IP-address forms of URL hosts. IPv4 text is split on dots into at most
 * four numbers by parse_ipv4_number and packed into one 32-bit value. ends_in_a_number uses the
 * same number reader to decide whether a domain counts as IPv4 at all. IPv6 text is read piece by
 * piece into eight 16-bit pieces, with a trailing dotted quad handed to parse_dotted_tail. A "::"
 * gap is opened afterwards by moving the pieces after it to the end, and the serialisers write
 * both address kinds back as canonical text.
 */
#include "ip_address.hpp"

#include <algorithm>
#include <optional>

#include "ascii.hpp"

namespace webshell::url {

namespace {

// An IPv4 number in decimal, octal ("0" prefix) or hex ("0x"); values are
// capped well above 2^32 so that long inputs cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty number, as in "1..2", is invalid. "0x" alone passes this check and reads as zero,
  // because its digit loop never runs.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const int d = hex_value(c);
    // hex_value accepts every hex digit, so this radix bound is what refuses "8" in an octal
    // number or "a" in a decimal one.
    if (d < 0 || d >= radix) return std::nullopt;
    // Saturating at 2^40 keeps value*16 within 64 bits however long the input is. A capped value
    // is still too large for parse_ipv4 to accept.
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

ShellError invalid_ipv4() { return make_error("invalid IPv4 address"); }
ShellError invalid_ipv6() { return make_error("invalid IPv6 address"); }

// The dotted IPv4 address that ends an IPv6 address: four decimal numbers
// without leading zeros, written into two pieces.
Status parse_dotted_tail(std::string_view in, std::uint16_t* pieces) {
  std::size_t p = 0;
  // at() yields -1 past the end, so the loops below need no separate bound checks.
  const auto at = [&in](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  int numbers_seen = 0;
  while (at(p) != -1) {
    int ipv4_piece = -1;
    if (numbers_seen > 0) {
      // A dot must separate the numbers, and a fifth number is refused.
      if (at(p) != '.' || numbers_seen == 4) return invalid_ipv6();
      ++p;
    }
    if (!is_ascii_digit(at(p))) return invalid_ipv6();
    while (is_ascii_digit(at(p))) {
      const int number = at(p) - '0';
      if (ipv4_piece == -1) {
        ipv4_piece = number;
      } else if (ipv4_piece == 0) {
        return invalid_ipv6();
      } else {
        ipv4_piece = ipv4_piece * 10 + number;
      }
      if (ipv4_piece > 255) return invalid_ipv6();
      ++p;
    }
    std::uint16_t& piece = pieces[numbers_seen / 2];
    piece = static_cast<std::uint16_t>(piece * 0x100 + ipv4_piece);
    ++numbers_seen;
  }
  if (numbers_seen != 4) return invalid_ipv6();
  return {};
}

}  // namespace

bool ends_in_a_number(std::string_view s) {
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number, but a lone "." does not.
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // All digits is enough even when the number is too large, so "99999999999" still counts as a
  // number here.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view s) {
  // Only one trailing dot is dropped, and a lone "." is kept so that it fails as an empty number.
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = std::min(s.find('.', start), s.size());
    // This is checked before reading, so a fifth number fails.
    if (count == 4) return invalid_ipv4();
    const auto n = parse_ipv4_number(s.substr(start, dot - start));
    if (!n) return invalid_ipv4();
    numbers[count++] = *n;
    if (dot == s.size()) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return invalid_ipv4();
  }
  // The last number may fill every byte the others left, so with count numbers it must be below
  // 256^(5-count), for example below 2^24 for two. Trace "0x7f.1": the numbers are 127 and 1, and
  // 127<<24 plus 1 gives 127.0.0.1.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return invalid_ipv4();
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xff) + '.' +
         std::to_string((a >> 8) & 0xff) + '.' + std::to_string(a & 0xff);
}

Result<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&in](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  // A leading ":" must be "::". compress records the piece index where the gap starts.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid_ipv6();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Eight pieces already read leave no room for more text.
    if (piece == 8) return invalid_ipv6();
    if (at(p) == ':') {
      // Only one "::" may appear.
      if (compress != -1) return invalid_ipv6();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // A piece takes at most four hex digits. A fifth digit falls through to the checks below and
    // fails.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // The dotted tail needs room for two pieces. It is reparsed from the digits just read as
      // hex, since "1.2" begins with digits the hex loop has already consumed.
      if (length == 0 || piece > 6) return invalid_ipv6();
      RETURN_IF_ERROR(parse_dotted_tail(in.substr(p - static_cast<std::size_t>(length)), &address[piece]));
      piece += 2;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A ":" that ends the text is refused. "1::" is still accepted, because its last ":" is
      // handled by the gap branch on the next pass.
      if (at(p) == -1) return invalid_ipv6();
    } else if (at(p) != -1) {
      return invalid_ipv6();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Trace "1::2": 1 goes to piece 0, and the second ":" sets compress to 2 while piece 1 stays
  // zero. Then 2 lands in piece 2, so piece ends at 3, and one swap moves it to piece 7, giving
  // 1:0:0:0:0:0:0:2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid_ipv6();
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best = 1;
  // best starts at 1, so a lone zero piece is written as "0" and not compressed. Ties keep the
  // earlier run, because only a longer run replaces it.
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // After the "::", the rest of the zero run is skipped. Trace [1,0,0,0,0,0,0,2]: "1:", then
    // ":", then "2", giving "1::2".
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At piece 0 the gap needs both colons; elsewhere the previous piece has already written
      // one.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    int n = 0;
    unsigned v = address[i];
    // Digits come out lowest first and are appended in reverse, in lower case and without leading
    // zeros.
    do {
      buf[n++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v != 0);
    while (n > 0) out += buf[--n];
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace webshell::url
