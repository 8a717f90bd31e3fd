// The URL Pattern tokenizer: a pattern string as tokens of pattern syntax and
// plain characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "webshell/result.hpp"

namespace webshell::url {

enum class TokenType : std::uint8_t {
  Open,
  Close,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar,
};

struct Token {
  TokenType type;
  std::size_t index;       // where the token starts in the input
  std::string_view value;  // the name without ":", the escaped character without "\"
};

// Strict: a lone "\" or ":" is an error. Lenient: it becomes an InvalidChar
// token.
enum class TokenizePolicy : std::uint8_t { Strict, Lenient };

// The tokens of `input` (they point into it), the last one End. An error on
// what the policy refuses, and on what this matcher does not support:
// regular-expression groups, and names with non-ASCII characters (whose
// extent depends on Unicode identifier classes).
Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

}  // namespace webshell::url
