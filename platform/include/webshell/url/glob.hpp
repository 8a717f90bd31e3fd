// Shell-style wildcard patterns ("*", "?", "[set]"), matched against a whole text.
#pragma once

#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell::url {

class GlobPattern {
 public:
  // Parses once; an error when the pattern is malformed (an unclosed "[").
  static Result<GlobPattern> parse(std::string_view pattern);

  // Case-sensitive match of the whole text. "*" matches any run of
  // characters, "/" included; "?" any one character.
  bool matches(std::string_view text) const;

  const std::string& text() const { return text_; }

 private:
  // How the text is matched, decided when the pattern is parsed.
  enum class Mode : unsigned char {
    MatchAll,  // only "*": every text
    Exact,     // no wildcard: byte-wise equality
    General,
  };
  std::string text_;
  Mode mode_ = Mode::Exact;
};

}  // namespace webshell::url
