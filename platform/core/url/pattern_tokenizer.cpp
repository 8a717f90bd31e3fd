/*
 * Splits a pattern string into tokens in one left-to-right scan. Pattern punctuation becomes a
 * one-byte token, "\" escapes the next whole UTF-8 character, and ":" starts an ASCII name.
 * Anything else becomes one Char per UTF-8 character, so a multi-byte character is never split.
 * Token values are views into the input, which must outlive them, and an End token at the input's
 * length closes the list.
 */
#include "pattern_tokenizer.hpp"

#include "utf8_decoder.hpp"

namespace webshell::url {

namespace {

// One character: a UTF-8 sequence, or one maximal ill-formed part.
std::size_t char_length(std::string_view s, std::size_t i) { return decode_utf8_char(s, i).length; }

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
// Digits may follow a name's first character but not start one, so ":1" has no name.
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// The type of a token of one character of pattern syntax; Char for others.
TokenType one_char_token(char c) {
  switch (c) {
    case '*':
      return TokenType::Asterisk;
    case '+':
    case '?':
      return TokenType::OtherModifier;
    case '{':
      return TokenType::Open;
    case '}':
      return TokenType::Close;
    default:
      return TokenType::Char;
  }
}

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view in, TokenizePolicy policy) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  // A lenient tokenizer keeps in[at, next) as an invalid character.
  const auto invalid = [&](std::size_t at, std::size_t next, const char* what) -> Status {
    if (policy == TokenizePolicy::Strict) return make_error(what);
    tokens.push_back({TokenType::InvalidChar, at, in.substr(at, next - at)});
    i = next;
    return {};
  };
  while (i < in.size()) {
    const char c = in[i];
    if (const TokenType type = one_char_token(c); type != TokenType::Char) {
      tokens.push_back({type, i, in.substr(i, 1)});
      i += 1;
      continue;
    }
    switch (c) {
      case '\\': {
        if (i + 1 == in.size()) {
          // A trailing "\" has nothing to escape.
          RETURN_IF_ERROR(invalid(i, i + 1, "\"\\\" at the end of a pattern"));
          continue;
        }
        // The escaped character is taken whole, so a "\" before a multi-byte character keeps all
        // of its bytes.
        const std::size_t escaped = char_length(in, i + 1);
        tokens.push_back({TokenType::EscapedChar, i, in.substr(i + 1, escaped)});
        i += 1 + escaped;
        continue;
      }
      case '(':
        return make_error("regular-expression groups are not supported");
      case ':': {
        std::size_t j = i + 1;
        while (j < in.size() && (j == i + 1 ? is_name_start(in[j]) : is_name_char(in[j]))) ++j;
        // A non-ASCII byte right after a name fails the whole pattern, instead of ending the name
        // there and leaving the byte as a Char.
        if (j < in.size() && static_cast<unsigned char>(in[j]) >= 0x80) {
          return make_error("names with non-ASCII characters are not supported");
        }
        if (j == i + 1) {
          RETURN_IF_ERROR(invalid(i, i + 1, "\":\" without a name"));
          continue;
        }
        tokens.push_back({TokenType::Name, i, in.substr(i + 1, j - i - 1)});
        i = j;
        continue;
      }
      default: {
        // An ill-formed byte run counts as one character, so the scan always advances.
        const std::size_t length = char_length(in, i);
        tokens.push_back({TokenType::Char, i, in.substr(i, length)});
        i += length;
        continue;
      }
    }
  }
  // End comes last even for an empty pattern, where it is the only token.
  tokens.push_back({TokenType::End, in.size(), {}});
  return tokens;
}

}  // namespace webshell::url
