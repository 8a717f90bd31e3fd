// Host names go through ICU's UTS #46 processing, as in browsers.
#include "host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>

#include "ascii.hpp"
#include "ip_address.hpp"
#include "percent_encoding.hpp"
#include "webshell/url/utf8.hpp"

namespace webshell::url {

namespace {

bool is_forbidden_host_char(unsigned char c) {
  constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

bool label_starts_with_xn(std::string_view domain) {
  std::size_t start = 0;
  while (start <= domain.size()) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, dot - start);
    if (label.size() >= 4 && to_ascii_lower(label[0]) == 'x' && to_ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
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

// ICU's ToASCII of a domain that is not plain ASCII or has a "xn--" label.
Result<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* processor = uts46();
  if (!processor) return make_error("no IDNA processor");
  if (domain.size() > 0x10000) return make_error("domain too long");
  if (!is_valid_utf8(domain)) return make_error("domain is not UTF-8");
  std::string result(domain.size() * 4 + 64, '\0');
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const std::int32_t length =
      uidna_nameToASCII_UTF8(processor, domain.data(), static_cast<std::int32_t>(domain.size()),
                             result.data(), static_cast<std::int32_t>(result.size()), &info, &status);
  // Errors that only CheckHyphens and VerifyDnsLength would report do not count.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (static_cast<std::uint32_t>(info.errors) & ~kIgnored) != 0) {
    return make_error("domain refused by IDNA processing");
  }
  result.resize(static_cast<std::size_t>(length));
  return result;
}

Result<Host> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_char(static_cast<unsigned char>(c))) return make_error("forbidden host code point");
  }
  Host host;
  percent_encode_append(host.text, input, EncodeSet::C0Control);
  host.kind = host.text.empty() ? HostKind::Empty : HostKind::Opaque;
  return host;
}

}  // namespace

// domain to ASCII, not strict: UTS #46 ToASCII with CheckHyphens and
// VerifyDnsLength off.
Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && !label_starts_with_xn(domain)) {
    // For such input UTS #46 processing amounts to ASCII lower-casing.
    result.reserve(domain.size());
    for (char c : domain) result += to_ascii_lower(c);
  } else {
    ASSIGN_OR_RETURN(result, uts46_to_ascii(domain));
  }
  if (result.empty()) return make_error("empty domain");
  for (char c : result) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c)))
      return make_error("forbidden domain code point");
  }
  return result;
}

Result<Host> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return make_error("unclosed IPv6 address");
    ASSIGN_OR_RETURN(const Ipv6 address, parse_ipv6(input.substr(1, input.size() - 2)));
    return Host{'[' + serialize_ipv6(address) + ']', HostKind::Ipv6};
  }
  if (!special) return parse_opaque_host(input);
  ASSIGN_OR_RETURN(std::string ascii, domain_to_ascii(percent_decode(input)));
  if (ends_in_a_number(ascii)) {
    ASSIGN_OR_RETURN(const std::uint32_t address, parse_ipv4(ascii));
    return Host{serialize_ipv4(address), HostKind::Ipv4};
  }
  return Host{std::move(ascii), HostKind::Domain};
}

}  // namespace webshell::url
