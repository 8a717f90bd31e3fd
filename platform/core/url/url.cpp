// The WHATWG URL Standard's basic URL parser (without state override: the
// shell never edits URLs in place) and the URL serialiser. Written by hand:
// Debian 12 packages no C++ library that parses URLs the way browsers do
// (the ones it has follow RFC 3986, which differs for the pages a browser
// loads). Host names go through ICU's UTS #46 processing, as in browsers.
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "url_internal.hpp"
#include "webshell/utf8.hpp"

namespace webshell::url {

namespace {

constexpr std::uint8_t kC0 = 1, kFragment = 2, kQuery = 4, kSpecialQuery = 8, kPath = 16, kUserinfo = 32;

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  const auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7e) t[c] = kC0 | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo;
  }
  add(" \"<>`", kFragment);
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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_forbidden_host_char(unsigned char c) {
  constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < len || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (b(i) < 0x80 || b(i) > 0xbf) return 0;
  }
  return len;
}

// Decoding bytes as UTF-8 turns every ill-formed sequence into U+FFFD.
std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  while (!s.empty()) {
    const std::size_t len = utf8_sequence_length(s);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, len));
      s.remove_prefix(len);
    }
  }
  return out;
}

bool label_starts_with_xn(std::string_view domain) {
  std::size_t start = 0;
  while (start <= domain.size()) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, dot - start);
    if (label.size() >= 4 && to_lower(label[0]) == 'x' && to_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
    start = dot + 1;
  }
  return false;
}

// The UTS #46 processor with the options the URL Standard asks for when not
// strict: non-transitional, CheckBidi and CheckJoiners on, STD3 rules off.
// Opened once; ICU allows concurrent use of one processor.
const UIDNA* uts46() {
  static const UIDNA* const processor = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                         UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                     &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return processor;
}

}  // namespace

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// domain to ASCII, not strict: UTS #46 ToASCII with CheckHyphens and
// VerifyDnsLength off.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && !label_starts_with_xn(domain)) {
    // For such input UTS #46 processing amounts to ASCII lower-casing.
    result.reserve(domain.size());
    for (char c : domain) result += to_lower(c);
  } else {
    const UIDNA* processor = uts46();
    if (!processor || domain.size() > 0x10000 || !is_valid_utf8(domain)) return std::nullopt;
    result.resize(domain.size() * 4 + 64);
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(processor, domain.data(), static_cast<std::int32_t>(domain.size()),
                               result.data(), static_cast<std::int32_t>(result.size()), &info, &status);
    // Errors that only CheckHyphens and VerifyDnsLength would report do not count.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (static_cast<std::uint32_t>(info.errors) & ~kIgnored) != 0) return std::nullopt;
    result.resize(static_cast<std::size_t>(length));
  }
  if (result.empty()) return std::nullopt;
  for (char c : result) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

namespace {

// An IPv4 number in decimal, octal ("0" prefix) or hex ("0x"); values are
// capped well above 2^32 so that long inputs cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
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
    if (d < 0 || d >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = std::min(s.find('.', start), s.size());
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(s.substr(start, dot - start));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == s.size()) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xff) + '.' +
         std::to_string((a >> 8) & 0xff) + '.' + std::to_string(a & 0xff);
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&in](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best = 1;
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
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    int n = 0;
    unsigned v = address[i];
    do {
      buf[n++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v != 0);
    while (n > 0) out += buf[--n];
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view in, EncodeSet set) {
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

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

std::optional<Host> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{'[' + serialize_ipv6(*address) + ']', HostKind::Ipv6};
  }
  if (!special) {
    Host host;
    for (char c : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
    }
    percent_encode_append(host.text, input, EncodeSet::C0Control);
    host.kind = host.text.empty() ? HostKind::Empty : HostKind::Opaque;
    return host;
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return Host{serialize_ipv4(*address), HostKind::Ipv4};
  }
  return Host{std::move(*ascii), HostKind::Domain};
}

namespace {

constexpr int kEof = -1;

bool has_opaque_path(const Url& url) {
  return url.host_kind == HostKind::None && (url.path.empty() || url.path[0] != '/');
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// The first segment of a list path ("/a/b" gives "a").
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

bool is_double_dot(std::string_view s) {
  const auto dot_at = [&s](std::size_t& i) {
    if (i < s.size() && s[i] == '.') {
      ++i;
      return true;
    }
    if (i + 2 < s.size() && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] == 'e' || s[i + 2] == 'E')) {
      i += 3;
      return true;
    }
    return false;
  };
  std::size_t i = 0;
  return dot_at(i) && dot_at(i) && i == s.size();
}

enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  std::optional<Url> run() {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in_.size());
    for (p_ = 0;; ++p_) {
      const int c = p_ < n ? static_cast<unsigned char>(in_[static_cast<std::size_t>(p_)]) : kEof;
      if (!step(c)) return std::nullopt;
      if (p_ >= n) break;
    }
    return std::move(url_);
  }

 private:
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next < in_.size() ? in_.substr(next) : std::string_view{};
  }
  std::string_view from_pointer() const {
    const auto at = static_cast<std::size_t>(p_);
    return at < in_.size() ? in_.substr(at) : std::string_view{};
  }
  bool special() const { return special_; }

  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.host_kind = base_->host_kind;
    url_.port = base_->port;
  }

  void shorten_path() {
    std::string& path = url_.path;
    if (url_.scheme == "file" && !path.empty() && path.find('/', 1) == std::string::npos &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
      return;
    }
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }

  bool set_host(std::string_view text) {
    auto host = parse_host(text, special());
    if (!host) return false;
    url_.host = std::move(host->text);
    url_.host_kind = host->kind;
    return true;
  }

  // The length of the run from the pointer up to the first of `stops` (or
  // "\\" in special URLs). The character at the pointer is no stop.
  std::size_t run_length(std::string_view rest, std::string_view stops) const {
    std::size_t n = 1;
    while (n < rest.size() && stops.find(rest[n]) == std::string_view::npos &&
           !(special() && rest[n] == '\\'))
      ++n;
    return n;
  }
  // Appends that run to `out`; returns how far the pointer moves past its
  // first character.
  std::ptrdiff_t append_run(std::string& out, std::string_view stops) const {
    const std::string_view rest = from_pointer();
    const std::size_t length = run_length(rest, stops);
    out.append(rest.substr(0, length));
    return static_cast<std::ptrdiff_t>(length) - 1;
  }

  bool step(int c);

  std::string_view in_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::string buffer_;
  bool special_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t p_ = 0;
};

bool Parser::step(int c) {
  const bool slash_like = c == '/' || (special() && c == '\\');
  switch (state_) {
    case State::SchemeStart:
      if (is_ascii_alpha(c)) {
        buffer_ += to_lower(static_cast<char>(c));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        --p_;
      }
      return true;

    case State::Scheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += to_lower(static_cast<char>(c));
      } else if (c == ':') {
        set_scheme(std::move(buffer_));
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::File;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (!remaining().empty() && remaining()[0] == '/') {
          state_ = State::PathOrAuthority;
          ++p_;
        } else {
          url_.path.clear();  // an opaque path
          state_ = State::OpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::NoScheme;
        p_ = -1;  // start over
      }
      return true;

    case State::NoScheme:
      if (!base_ || (has_opaque_path(*base_) && c != '#')) return false;
      if (has_opaque_path(*base_)) {
        set_scheme(base_->scheme);
        url_.path = base_->path;
        url_.query = base_->query;
        url_.fragment = std::string();
        state_ = State::Fragment;
      } else if (base_->scheme != "file") {
        state_ = State::Relative;
        --p_;
      } else {
        state_ = State::File;
        --p_;
      }
      return true;

    case State::SpecialRelativeOrAuthority:
      if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::Relative;
        --p_;
      }
      return true;

    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::Relative:
      set_scheme(base_->scheme);
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::RelativeSlash;
      } else {
        copy_authority_from_base();
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query.reset();
          shorten_path();
          state_ = State::Path;
          --p_;
        }
      }
      return true;

    case State::RelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::Authority;
      } else {
        copy_authority_from_base();
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::SpecialAuthoritySlashes:
      if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
        ++p_;
      } else {
        --p_;
      }
      state_ = State::SpecialAuthorityIgnoreSlashes;
      return true;

    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --p_;
      }
      return true;

    case State::Authority:
      if (c == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          percent_encode_append(password_token_seen_ ? url_.password : url_.username, std::string_view(&b, 1),
                                EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (c == kEof || slash_like || c == '?' || c == '#') {
        if (at_sign_seen_ && buffer_.empty()) return false;
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        p_ += append_run(buffer_, "@/?#");
      }
      return true;

    case State::Host:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty() || !set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::Port;
      } else if (c == kEof || slash_like || c == '?' || c == '#') {
        --p_;
        if (special() && buffer_.empty()) return false;
        if (!set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::PathStart;
      } else if (c == '[' || c == ']') {
        inside_brackets_ = c == '[';
        buffer_ += static_cast<char>(c);
      } else {
        p_ += append_run(buffer_, ":/?#[]");
      }
      return true;

    case State::Port:
      if (is_ascii_digit(c)) {
        buffer_ += static_cast<char>(c);
      } else if (c == kEof || slash_like || c == '?' || c == '#') {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            if (port > 65535) return false;
          }
          if (default_port(url_.scheme) == port) {
            url_.port.reset();
          } else {
            url_.port = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::PathStart;
        --p_;
      } else {
        return false;
      }
      return true;

    case State::File:
      set_scheme("file");
      url_.host.clear();
      url_.host_kind = HostKind::Empty;
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.host_kind = base_->host_kind;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query.reset();
          if (!starts_with_windows_drive_letter(from_pointer())) {
            shorten_path();
          } else {
            url_.path.clear();
          }
          state_ = State::Path;
          --p_;
        }
      } else {
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.host_kind = base_->host_kind;
          const std::string_view first = first_segment(base_->path);
          if (!starts_with_windows_drive_letter(from_pointer()) &&
              is_normalized_windows_drive_letter(first)) {
            url_.path += '/';
            url_.path += first;
          }
        }
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::FileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          // The drive letter stays in the buffer and becomes the first path segment.
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host.clear();
          url_.host_kind = HostKind::Empty;
          state_ = State::PathStart;
        } else {
          if (!set_host(buffer_)) return false;
          if (url_.host == "localhost") {
            url_.host.clear();
            url_.host_kind = HostKind::Empty;
          }
          buffer_.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        url_.query = std::string();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment = std::string();
        state_ = State::Fragment;
      } else if (c != kEof) {
        state_ = State::Path;
        if (c != '/') --p_;
      }
      return true;

    case State::Path:
      if (c == kEof || slash_like || c == '?' || c == '#') {
        if (is_double_dot(buffer_)) {
          shorten_path();
          if (!slash_like) url_.path += '/';
        } else if (is_single_dot(buffer_) && !slash_like) {
          url_.path += '/';
        } else if (!is_single_dot(buffer_)) {
          if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          url_.path += '/';
          url_.path += buffer_;
        }
        buffer_.clear();
        if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        }
      } else {
        const std::string_view rest = from_pointer();
        const std::size_t length = run_length(rest, "/?#");
        percent_encode_append(buffer_, rest.substr(0, length), EncodeSet::Path);
        p_ += static_cast<std::ptrdiff_t>(length) - 1;
      }
      return true;

    case State::OpaquePath:
      if (c == '?') {
        url_.query = std::string();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment = std::string();
        state_ = State::Fragment;
      } else if (c != kEof) {
        const char ch = static_cast<char>(c);
        percent_encode_append(url_.path, std::string_view(&ch, 1), EncodeSet::C0Control);
      }
      return true;

    case State::Query:
      if (c == '#') {
        url_.fragment = std::string();
        state_ = State::Fragment;
      } else if (c != kEof) {
        // The whole run up to the fragment at once.
        const std::string_view rest = from_pointer();
        const std::string_view run = rest.substr(0, rest.find('#'));
        percent_encode_append(*url_.query, run, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        p_ += static_cast<std::ptrdiff_t>(run.size()) - 1;
      }
      return true;

    case State::Fragment:
      if (c != kEof) {
        percent_encode_append(*url_.fragment, from_pointer(), EncodeSet::Fragment);
        p_ = static_cast<std::ptrdiff_t>(in_.size()) - 1;
      }
      return true;
  }
  return false;
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + host.size() + path.size() + 16 + (query ? query->size() : 0) +
              (fragment ? fragment->size() : 0));
  out += scheme;
  out += ':';
  if (host_kind != HostKind::None) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without the "/." a first empty segment would read back as a host.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    const auto inner = parse_url(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme == "file") return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ':' + std::to_string(*port);
  return out;
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  const bool has_tab_or_newline =
      std::any_of(input.begin(), input.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  const bool valid = is_valid_utf8(input);
  if (!has_tab_or_newline && valid) return Parser(input, base).run();
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  if (!valid) cleaned = replace_invalid_utf8(cleaned);
  return Parser(cleaned, base).run();
}

std::optional<std::string_view> url_domain(const Url& url) {
  if (url.host_kind != HostKind::Domain) return std::nullopt;
  return std::string_view(url.host);
}

std::string_view url_path(const Url& url) { return url.path; }

std::string_view url_query(const Url& url) {
  return url.query ? std::string_view(*url.query) : std::string_view{};
}

}  // namespace webshell::url
