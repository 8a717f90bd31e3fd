// The matcher of one URL-pattern component: a fast form, or a small automaton
// (a Thompson NFA over bytes) that reads the text once while tracking every
// state it can be in. Its cost is at most the text's length times the
// program's length, whatever the pattern: a backtracking matcher costs
// exponential time on patterns such as many optional groups or wildcards in
// a row. (std::regex backtracks too.) The supported patterns - fixed text,
// one-segment and any-run wildcards, optional groups - need nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pattern_parser.hpp"

namespace webshell::url {

struct Matcher {
  enum class Mode : std::uint8_t { Any, Exact, Automaton } mode = Mode::Any;
  std::string exact;

  // Every instruction but Split reads one byte. Epsilon moves only go
  // forward, so one pass in index order closes a state set.
  struct Instruction {
    enum class Op : std::uint8_t {
      Byte,   // the byte `byte`, then the next instruction
      Class,  // any byte (but the delimiter when `delimited`), then the next
      Loop,   // any number of such bytes, then the next
      Split,  // no byte: the next instruction, or the one at `skip_to`
    } op;
    char byte = 0;
    bool delimited = false;
    std::uint32_t skip_to = 0;
  };
  std::vector<Instruction> program;
  char delimiter = 0;  // what a segment wildcard does not cross; 0: nothing

  // Adds to `*steps`, when given, the automaton's states visited.
  bool matches(std::string_view text, std::size_t* steps) const {
    switch (mode) {
      case Mode::Any:
        return true;
      case Mode::Exact:
        return text == exact;
      case Mode::Automaton:
        return run(text, steps);
    }
    return false;
  }

  // Builds the program of a list of parts.
  void compile(const std::vector<Part>& parts);

 private:
  bool takes(const Instruction& in, char c) const;
  bool run(std::string_view text, std::size_t* steps) const;
};

}  // namespace webshell::url
