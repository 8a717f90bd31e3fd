/*
 * Runs a component's compiled program as a set of live states over the text. compile lays out each
 * part as a straight run of instructions, placing a Split before an optional part that can jump
 * past it. run starts from instruction 0 and closes the set over forward epsilon moves with close.
 * For each byte it advances every state that takes the byte, then closes again. The state numbered
 * program.size() accepts, and the text matches when that bit is set after the last byte.
 */
#include "pattern_matcher.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace webshell::url {

namespace {

// A set of automaton states: one bit per instruction, and one for the
// accepting end. Small programs keep their bits inline.
class StateSet {
 public:
  // One bit per state, rounded up to whole 64-bit words. Up to 256 states fit in the inline array;
  // larger sets use the heap vector.
  explicit StateSet(std::size_t states) : words_((states + 63) / 64) {
    if (words_ > kInline) heap_.resize(words_);
    clear();
  }
  void clear() { std::fill_n(data(), words_, std::uint64_t{0}); }
  void set(std::size_t i) { data()[i / 64] |= std::uint64_t{1} << (i % 64); }
  bool has(std::size_t i) const { return (data()[i / 64] >> (i % 64)) & 1u; }
  bool empty() const {
    return std::all_of(data(), data() + words_, [](std::uint64_t w) { return w == 0; });
  }
  // The first state at or after `from` in the set, or `end`.
  std::size_t next(std::size_t from, std::size_t end) const {
    for (std::size_t w = from / 64; w < words_; ++w) {
      std::uint64_t bits = data()[w];
      // Bits below `from` in its first word are masked off.
      if (w == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
      // The accepting bit sits at index end, so clamping makes it stop the walk instead of being
      // read as an instruction.
      if (bits != 0) return std::min(end, w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    }
    return end;
  }
  // Only the words are exchanged, not words_, so both sets must be built for the same state count,
  // as run's two are.
  void swap(StateSet& other) noexcept {
    std::swap(inline_, other.inline_);
    heap_.swap(other.heap_);
  }

 private:
  static constexpr std::size_t kInline = 4;
  std::uint64_t* data() { return words_ > kInline ? heap_.data() : inline_.data(); }
  const std::uint64_t* data() const { return words_ > kInline ? heap_.data() : inline_.data(); }
  std::size_t words_;
  std::array<std::uint64_t, kInline> inline_{};
  std::vector<std::uint64_t> heap_;
};

// Adds what the states of `set` reach without reading a byte.
std::size_t close(const std::vector<Matcher::Instruction>& program, StateSet& set) {
  const std::size_t end = program.size();
  std::size_t visited = 0;
  // Newly set states always lie after i (at i+1 or a later skip_to), so this one forward walk also
  // visits them and closes the set in a single pass.
  for (std::size_t i = set.next(0, end); i < end; i = set.next(i + 1, end)) {
    ++visited;
    const Matcher::Instruction& in = program[i];
    if (in.op == Matcher::Instruction::Op::Loop) {
      // A Loop may also take no bytes at all.
      set.set(i + 1);
    } else if (in.op == Matcher::Instruction::Op::Split) {
      set.set(i + 1);
      set.set(in.skip_to);
    }
  }
  return visited;
}

}  // namespace

void Matcher::compile(const std::vector<Part>& parts) {
  const auto bytes = [this](std::string_view text) {
    for (char c : text) program.push_back({Instruction::Op::Byte, c});
  };
  // Segment wildcards stop at the delimiter only when the component has one.
  const bool delimited = delimiter != 0;
  for (const Part& part : parts) {
    const std::size_t split = program.size();
    if (part.optional) program.push_back({Instruction::Op::Split});
    bytes(part.prefix);
    // A segment wildcard takes one or more bytes up to the delimiter; a
    // full wildcard any run.
    if (part.kind == Part::Kind::Segment) {
      // A Class followed by a Loop takes one or more bytes.
      program.push_back({Instruction::Op::Class, 0, delimited});
      program.push_back({Instruction::Op::Loop, 0, delimited});
    } else if (part.kind == Part::Kind::Full) {
      program.push_back({Instruction::Op::Loop, 0, false});
    }
    bytes(part.suffix);
    // The Split's second branch jumps past the whole optional part, to the next part's first
    // instruction or to the accepting state.
    if (part.optional) program[split].skip_to = static_cast<std::uint32_t>(program.size());
  }
}

bool Matcher::takes(const Instruction& in, char c) const {
  switch (in.op) {
    case Instruction::Op::Byte:
      return c == in.byte;
    case Instruction::Op::Class:
    case Instruction::Op::Loop:
      // A full wildcard's Loop has delimited false, so it takes every byte.
      return !in.delimited || c != delimiter;
    case Instruction::Op::Split:
      return false;
  }
  return false;
}

bool Matcher::run(std::string_view text, std::size_t* steps) const {
  const std::size_t end = program.size();  // the accepting state
  StateSet current(end + 1);
  StateSet next(end + 1);
  std::size_t visited = 0;
  current.set(0);
  visited += close(program, current);
  for (const char c : text) {
    next.clear();
    for (std::size_t i = current.next(0, end); i < end; i = current.next(i + 1, end)) {
      ++visited;
      const Instruction& in = program[i];
      if (!takes(in, c)) continue;
      // A Loop that takes a byte stays on itself, and close restores its exit. Trace "/:id" with
      // "/" as delimiter, compiled to Byte, Class, Loop: on "/ab" the set goes {1}, {2,3}, {2,3},
      // so it matches. On "/" alone it ends at {1} and fails.
      next.set(in.op == Instruction::Op::Loop ? i : i + 1);
    }
    visited += close(program, next);
    current.swap(next);
    // With no live states, no later byte can match, so the rest of the text is skipped.
    if (current.empty()) break;
  }
  // visited counts states examined both while stepping and while closing.
  if (steps != nullptr) *steps += visited;
  return current.has(end);
}

}  // namespace webshell::url
