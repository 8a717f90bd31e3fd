/*
 * Canonicalises the fixed text of each URL-pattern component and compiles one component's pattern.
 * compile_component runs the strict tokenizer, then the parser, which applies the given encoder to
 * every piece of fixed text. It then picks the cheapest matcher the parts allow: any text, one
 * exact string, or the automaton.
 */
#include "pattern_component.hpp"

#include <charconv>

#include "ascii.hpp"
#include "host.hpp"
#include "pattern_tokenizer.hpp"
#include "percent_encoding.hpp"

namespace webshell::url {

// The unnamed flag lets every encoder share the Encoder signature. Scheme characters are only
// checked and lower-cased.
Status encode_protocol(std::string_view in, std::string& out, bool) {
  for (char c : in) {
    if (!is_scheme_char(static_cast<unsigned char>(c))) return make_error("invalid protocol");
    out += to_ascii_lower(c);
  }
  return {};
}

Status encode_userinfo(std::string_view in, std::string& out, bool) {
  percent_encode_append(out, in, EncodeSet::Userinfo);
  return {};
}

Status encode_hostname(std::string_view in, std::string& out, bool special) {
  if (in.empty()) return {};
  // Bracketed IPv6 literals, and hosts of non-special schemes, go through the full host parser and
  // take its serialised form.
  if (in.front() == '[' || !special) {
    ASSIGN_OR_RETURN(const Host host, parse_host(in, special));
    out += host.text;
    return {};
  }
  // A piece of a domain: lower-cased and IDNA-mapped like a whole one, but
  // not read as an IPv4 address (a piece such as "127.0.0." is no address).
  ASSIGN_OR_RETURN(const std::string ascii, domain_to_ascii(in));
  out += ascii;
  return {};
}

Status encode_port(std::string_view in, std::string& out, bool) {
  if (in.empty()) return {};
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), value);
  // Trailing characters, overflow and values above 65535 all fail. "0080" is written back as "80".
  if (ec != std::errc{} || end != in.data() + in.size() || value > 65535 || in.front() == '+') {
    return make_error("invalid port");
  }
  out += std::to_string(value);
  return {};
}

Status encode_pathname(std::string_view in, std::string& out, bool special) {
  // Non-special schemes encode only the C0 control set in paths.
  percent_encode_append(out, in, special ? EncodeSet::Path : EncodeSet::C0Control);
  return {};
}

Status encode_search(std::string_view in, std::string& out, bool) {
  percent_encode_append(out, in, EncodeSet::Query);
  return {};
}

Status encode_hash(std::string_view in, std::string& out, bool) {
  percent_encode_append(out, in, EncodeSet::Fragment);
  return {};
}

Result<Matcher> compile_component(std::string_view pattern, PartOptions options, Encoder encode,
                                  bool special) {
  ASSIGN_OR_RETURN(const std::vector<Token> tokens, tokenize(pattern, TokenizePolicy::Strict));
  ASSIGN_OR_RETURN(const std::vector<Part> parts, parse_pattern_string(tokens, options, encode, special));
  Matcher m;
  m.delimiter = options.delimiter;
  // A lone "*" with no text around it matches anything.
  const bool one_full_wildcard = parts.size() == 1 && parts[0].kind == Part::Kind::Full &&
                                 parts[0].prefix.empty() && parts[0].suffix.empty();
  bool all_fixed = true;
  // Any optional part forces the automaton, even when all its text is fixed. An empty part list
  // counts as all-fixed and matches only the empty string.
  for (const Part& p : parts) all_fixed = all_fixed && p.kind == Part::Kind::Fixed && !p.optional;
  if (one_full_wildcard) {
    m.mode = Matcher::Mode::Any;
  } else if (all_fixed) {
    m.mode = Matcher::Mode::Exact;
    for (const Part& p : parts) m.exact += p.prefix;
  } else {
    m.mode = Matcher::Mode::Automaton;
    m.compile(parts);
  }
  return m;
}

}  // namespace webshell::url
