// The URL Pattern pattern-string parser: one component's tokens as a list of
// parts, their fixed text canonicalised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pattern_tokenizer.hpp"
#include "webshell/result.hpp"

namespace webshell::url {

// Fixed text, or a wildcard with the fixed text around it: a segment
// wildcard (":name") takes one or more characters up to the component's
// delimiter, a full one ("*") any run.
struct Part {
  enum class Kind : std::uint8_t { Fixed, Segment, Full } kind;
  bool optional = false;
  std::string prefix;  // the text of a Fixed part
  std::string suffix;
};

struct PartOptions {
  char delimiter = 0;  // what a segment wildcard does not cross; 0: nothing
  char prefix = 0;     // the character a preceding name takes as its prefix ("/" in paths)
};

// Canonicalises fixed text of a component the way URLs are canonicalised.
using Encoder = Status (*)(std::string_view in, std::string& out, bool special);

// The parts of one component's pattern. `special`: whether the pattern's
// protocol is a special scheme, for the encoder.
Result<std::vector<Part>> parse_pattern_string(const std::vector<Token>& tokens, PartOptions options,
                                               Encoder encode, bool special);

}  // namespace webshell::url
