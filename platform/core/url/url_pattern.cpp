// URL patterns: the URL Pattern Standard's tokenizer, constructor-string
// parser and pattern-string parser, compiled into a small matcher instead of
// regular expressions. Written by hand: Debian 12 has no URL Pattern library
// for C++. See url_pattern.hpp for the supported subset.
#include "webshell/url_pattern.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <set>
#include <vector>

#include "host.hpp"
#include "percent_encoding.hpp"
#include "special_schemes.hpp"

namespace webshell::url {

namespace {

// ---------------------------------------------------------------- tokens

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

enum class Policy : std::uint8_t { Strict, Lenient };

std::size_t char_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  return i + len <= s.size() ? len : s.size() - i;
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Absent on a strict-mode error, and on what this matcher does not support:
// regular-expression groups, and names with non-ASCII characters (whose
// extent depends on Unicode identifier classes).
std::optional<std::vector<Token>> tokenize(std::string_view in, Policy policy) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const auto error = [&](std::size_t at, std::size_t next) {
    if (policy == Policy::Strict) return false;
    tokens.push_back({TokenType::InvalidChar, at, in.substr(at, next - at)});
    i = next;
    return true;
  };
  while (i < in.size()) {
    const char c = in[i];
    const std::size_t len = char_length(in, i);
    switch (c) {
      case '*':
        tokens.push_back({TokenType::Asterisk, i, in.substr(i, 1)});
        i += 1;
        continue;
      case '+':
      case '?':
        tokens.push_back({TokenType::OtherModifier, i, in.substr(i, 1)});
        i += 1;
        continue;
      case '\\': {
        if (i + 1 == in.size()) {
          if (!error(i, i + 1)) return std::nullopt;
          continue;
        }
        const std::size_t elen = char_length(in, i + 1);
        tokens.push_back({TokenType::EscapedChar, i, in.substr(i + 1, elen)});
        i += 1 + elen;
        continue;
      }
      case '{':
        tokens.push_back({TokenType::Open, i, in.substr(i, 1)});
        i += 1;
        continue;
      case '}':
        tokens.push_back({TokenType::Close, i, in.substr(i, 1)});
        i += 1;
        continue;
      case '(':
        return std::nullopt;  // regular-expression groups are not supported
      case ':': {
        std::size_t j = i + 1;
        while (j < in.size() && (j == i + 1 ? is_name_start(in[j]) : is_name_char(in[j]))) ++j;
        if (j < in.size() && static_cast<unsigned char>(in[j]) >= 0x80) return std::nullopt;
        if (j == i + 1) {
          if (!error(i, i + 1)) return std::nullopt;
          continue;
        }
        tokens.push_back({TokenType::Name, i, in.substr(i + 1, j - i - 1)});
        i = j;
        continue;
      }
      default:
        tokens.push_back({TokenType::Char, i, in.substr(i, len)});
        i += len;
        continue;
    }
  }
  tokens.push_back({TokenType::End, in.size(), {}});
  return tokens;
}

// ---------------------------------------------------------------- components

enum Component : std::uint8_t {
  kProtocol,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kCount
};

struct Part {
  enum class Kind : std::uint8_t { Fixed, Segment, Full } kind;
  bool optional = false;
  std::string prefix;  // the text of a Fixed part
  std::string suffix;
};

// A set of automaton states: one bit per instruction, and one for the
// accepting end. Small programs keep their bits inline.
class StateSet {
 public:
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
      if (w == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
      if (bits != 0) return std::min(end, w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    }
    return end;
  }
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

// One compiled component: a fast form, or a small automaton (a Thompson
// NFA over bytes) that reads the text once while tracking every state it
// can be in. Its cost is at most the text's length times the program's
// length, whatever the pattern: a backtracking matcher costs exponential
// time on patterns such as many optional groups or wildcards in a row.
// (std::regex backtracks too.) The supported patterns - fixed text,
// one-segment and any-run wildcards, optional groups - need nothing more.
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
  void compile(const std::vector<Part>& parts) {
    const auto bytes = [this](std::string_view text) {
      for (char c : text) program.push_back({Instruction::Op::Byte, c});
    };
    const bool delimited = delimiter != 0;
    for (const Part& part : parts) {
      const std::size_t split = program.size();
      if (part.optional) program.push_back({Instruction::Op::Split});
      bytes(part.prefix);
      // A segment wildcard takes one or more bytes up to the delimiter; a
      // full wildcard any run.
      if (part.kind == Part::Kind::Segment) {
        program.push_back({Instruction::Op::Class, 0, delimited});
        program.push_back({Instruction::Op::Loop, 0, delimited});
      } else if (part.kind == Part::Kind::Full) {
        program.push_back({Instruction::Op::Loop, 0, false});
      }
      bytes(part.suffix);
      if (part.optional) program[split].skip_to = static_cast<std::uint32_t>(program.size());
    }
  }

 private:
  bool takes(const Instruction& in, char c) const {
    switch (in.op) {
      case Instruction::Op::Byte:
        return c == in.byte;
      case Instruction::Op::Class:
      case Instruction::Op::Loop:
        return !in.delimited || c != delimiter;
      case Instruction::Op::Split:
        return false;
    }
    return false;
  }

  // Adds what the states of `set` reach without reading a byte.
  std::size_t close(StateSet& set) const {
    const std::size_t end = program.size();
    std::size_t visited = 0;
    for (std::size_t i = set.next(0, end); i < end; i = set.next(i + 1, end)) {
      ++visited;
      const Instruction& in = program[i];
      if (in.op == Instruction::Op::Loop) {
        set.set(i + 1);
      } else if (in.op == Instruction::Op::Split) {
        set.set(i + 1);
        set.set(in.skip_to);
      }
    }
    return visited;
  }

  bool run(std::string_view text, std::size_t* steps) const {
    const std::size_t end = program.size();  // the accepting state
    StateSet current(end + 1);
    StateSet next(end + 1);
    std::size_t visited = 0;
    current.set(0);
    visited += close(current);
    for (const char c : text) {
      next.clear();
      for (std::size_t i = current.next(0, end); i < end; i = current.next(i + 1, end)) {
        ++visited;
        const Instruction& in = program[i];
        if (!takes(in, c)) continue;
        next.set(in.op == Instruction::Op::Loop ? i : i + 1);
      }
      visited += close(next);
      current.swap(next);
      if (current.empty()) break;
    }
    if (steps != nullptr) *steps += visited;
    return current.has(end);
  }
};

using Encoder = bool (*)(std::string_view in, std::string& out, bool special);

bool encode_protocol(std::string_view in, std::string& out, bool) {
  for (char c : in) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '+' || lower == '-' ||
          lower == '.')) {
      return false;
    }
    out += lower;
  }
  return true;
}

bool encode_userinfo(std::string_view in, std::string& out, bool) {
  percent_encode_append(out, in, EncodeSet::Userinfo);
  return true;
}

bool encode_hostname(std::string_view in, std::string& out, bool special) {
  if (in.empty()) return true;
  if (in.front() == '[') {
    const auto host = parse_host(in, special);
    if (!host) return false;
    out += host->text;
    return true;
  }
  if (!special) {
    const auto host = parse_host(in, false);
    if (!host) return false;
    out += host->text;
    return true;
  }
  // A piece of a domain: lower-cased and IDNA-mapped like a whole one, but
  // not read as an IPv4 address (a piece such as "127.0.0." is no address).
  const auto ascii = domain_to_ascii(in);
  if (!ascii) return false;
  out += *ascii;
  return true;
}

bool encode_port(std::string_view in, std::string& out, bool) {
  if (in.empty()) return true;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), value);
  if (ec != std::errc{} || end != in.data() + in.size() || value > 65535 || in.front() == '+') return false;
  out += std::to_string(value);
  return true;
}

bool encode_pathname(std::string_view in, std::string& out, bool special) {
  percent_encode_append(out, in, special ? EncodeSet::Path : EncodeSet::C0Control);
  return true;
}

bool encode_search(std::string_view in, std::string& out, bool) {
  percent_encode_append(out, in, EncodeSet::Query);
  return true;
}

bool encode_hash(std::string_view in, std::string& out, bool) {
  percent_encode_append(out, in, EncodeSet::Fragment);
  return true;
}

struct Options {
  char delimiter = 0;
  char prefix = 0;
};

// The pattern-string parser: turns one component's pattern into parts.
class PatternParser {
 public:
  PatternParser(const std::vector<Token>& tokens, Options options, Encoder encode, bool special)
      : tokens_(tokens), options_(options), encode_(encode), special_(special) {}

  std::optional<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = consume(TokenType::Char);
      const Token* name_token = consume(TokenType::Name);
      const Token* wildcard = name_token ? nullptr : consume(TokenType::Asterisk);
      if (name_token || wildcard) {
        std::string_view prefix = char_token ? char_token->value : std::string_view{};
        if (!prefix.empty() && (prefix.size() != 1 || prefix[0] != options_.prefix || options_.prefix == 0)) {
          pending_ += prefix;
          prefix = {};
        }
        if (!flush_pending()) return std::nullopt;
        if (!add_part(prefix, name_token, wildcard, {}, consume_modifier())) return std::nullopt;
        continue;
      }
      const Token* fixed = char_token ? char_token : consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (consume(TokenType::Open)) {
        const std::string prefix = consume_text();
        const Token* group_name = consume(TokenType::Name);
        const Token* group_wildcard = group_name ? nullptr : consume(TokenType::Asterisk);
        const std::string suffix = consume_text();
        if (!consume(TokenType::Close)) return std::nullopt;
        if (!add_part(prefix, group_name, group_wildcard, suffix, consume_modifier())) return std::nullopt;
        continue;
      }
      if (!flush_pending()) return std::nullopt;
      if (!consume(TokenType::End)) return std::nullopt;
    }
    return std::move(parts_);
  }

 private:
  const Token* consume(TokenType type) {
    if (index_ < tokens_.size() && tokens_[index_].type == type) return &tokens_[index_++];
    return nullptr;
  }
  const Token* consume_modifier() {
    if (const Token* t = consume(TokenType::OtherModifier)) return t;
    return consume(TokenType::Asterisk);
  }
  std::string consume_text() {
    std::string text;
    while (true) {
      const Token* t = consume(TokenType::Char);
      if (!t) t = consume(TokenType::EscapedChar);
      if (!t) return text;
      text += t->value;
    }
  }
  bool encode(std::string_view in, std::string& out) const { return encode_(in, out, special_); }

  bool flush_pending() {
    if (pending_.empty()) return true;
    Part part{Part::Kind::Fixed};
    if (!encode(pending_, part.prefix)) return false;
    pending_.clear();
    parts_.push_back(std::move(part));
    return true;
  }

  bool add_part(std::string_view prefix, const Token* name, const Token* wildcard, std::string_view suffix,
                const Token* modifier) {
    // Only "?" is supported among the modifiers: "*" and "+" repeat a part.
    if (modifier && modifier->value != "?") return false;
    const bool optional = modifier != nullptr;
    if (!name && !wildcard && !optional) {
      pending_ += prefix;  // a group of plain text is plain text
      return true;
    }
    if (!flush_pending()) return false;
    if (!name && !wildcard) {
      if (prefix.empty()) return true;
      Part part{Part::Kind::Fixed, true};
      if (!encode(prefix, part.prefix)) return false;
      parts_.push_back(std::move(part));
      return true;
    }
    if (name && !names_.insert(std::string(name->value)).second) return false;  // duplicate name
    Part part{wildcard ? Part::Kind::Full : Part::Kind::Segment, optional};
    if (!encode(prefix, part.prefix) || !encode(suffix, part.suffix)) return false;
    parts_.push_back(std::move(part));
    return true;
  }

  const std::vector<Token>& tokens_;
  Options options_;
  Encoder encode_;
  bool special_;
  std::size_t index_ = 0;
  std::string pending_;
  std::vector<Part> parts_;
  std::set<std::string, std::less<>> names_;
};

std::optional<Matcher> compile_component(std::string_view pattern, Options options, Encoder encode,
                                         bool special) {
  const auto tokens = tokenize(pattern, Policy::Strict);
  if (!tokens) return std::nullopt;
  auto parts = PatternParser(*tokens, options, encode, special).run();
  if (!parts) return std::nullopt;
  Matcher m;
  m.delimiter = options.delimiter;
  const bool one_full_wildcard = parts->size() == 1 && (*parts)[0].kind == Part::Kind::Full &&
                                 (*parts)[0].prefix.empty() && (*parts)[0].suffix.empty();
  bool all_fixed = true;
  for (const Part& p : *parts) all_fixed = all_fixed && p.kind == Part::Kind::Fixed && !p.optional;
  if (one_full_wildcard) {
    m.mode = Matcher::Mode::Any;
  } else if (all_fixed) {
    m.mode = Matcher::Mode::Exact;
    for (const Part& p : *parts) m.exact += p.prefix;
  } else {
    m.mode = Matcher::Mode::Automaton;
    m.compile(*parts);
  }
  return m;
}

// ---------------------------------------------------------------- constructor string

enum class State : std::uint8_t {
  Init,
  Protocol,
  Authority,
  Username,
  Password,
  Hostname,
  Port,
  Pathname,
  Search,
  Hash,
  Done,
};

// The constructor-string parser of the standard: splits the pattern text
// into its components, each still a pattern string.
class ConstructorParser {
 public:
  ConstructorParser(std::string_view input, const std::vector<Token>& tokens) : in_(input), tokens_(tokens) {}

  std::optional<std::array<std::optional<std::string>, kCount>> run() {
    while (token_index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          token_index_ += increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      if (group_depth_ > 0) {
        if (tokens_[token_index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          token_index_ += increment_;
          continue;
        }
      }
      if (tokens_[token_index_].type == TokenType::Open) {
        ++group_depth_;
        token_index_ += increment_;
        continue;
      }
      if (!step()) return std::nullopt;
      token_index_ += increment_;
    }
    return result_;
  }

  bool protocol_is_special() const { return protocol_special_; }

 private:
  bool step() {
    switch (state_) {
      case State::Init:
        if (is_char(token_index_, ':')) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        if (is_char(token_index_, ':')) {
          if (!compute_protocol_special()) return false;
          State next = State::Pathname;
          std::size_t skip = 1;
          if (is_char(token_index_ + 1, '/') && is_char(token_index_ + 2, '/')) {
            next = State::Authority;
            skip = 3;
          } else if (protocol_special_) {
            next = State::Authority;
          }
          change_state(next, skip);
        }
        break;
      case State::Authority:
        if (is_char(token_index_, '@')) {
          rewind_and_set_state(State::Username);
        } else if (is_char(token_index_, '/') || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set_state(State::Hostname);
        }
        break;
      case State::Username:
        if (is_char(token_index_, ':')) {
          change_state(State::Password, 1);
        } else if (is_char(token_index_, '@')) {
          change_state(State::Hostname, 1);
        }
        break;
      case State::Password:
        if (is_char(token_index_, '@')) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        if (is_char(token_index_, '[')) {
          ++bracket_depth_;
        } else if (is_char(token_index_, ']')) {
          --bracket_depth_;
        } else if (is_char(token_index_, ':') && bracket_depth_ == 0) {
          change_state(State::Port, 1);
        } else if (is_char(token_index_, '/')) {
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Port:
        if (is_char(token_index_, '/')) {
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Pathname:
        if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Search:
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    return true;
  }

  const Token& safe_token(std::size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }

  // A character of the pattern that is not pattern syntax.
  bool is_char(std::size_t index, char value) const {
    const Token& t = safe_token(index);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
  }

  bool is_search_prefix() const {
    if (is_char(token_index_, '?')) return true;
    const Token& t = tokens_[token_index_];
    if (t.type != TokenType::OtherModifier || t.value != "?") return false;
    if (token_index_ == 0) return true;
    // After a name, wildcard or group, "?" is a modifier.
    const TokenType previous = tokens_[token_index_ - 1].type;
    return previous != TokenType::Name && previous != TokenType::Close && previous != TokenType::Asterisk;
  }

  bool is_hash_prefix() const { return is_char(token_index_, '#'); }

  void rewind() {
    token_index_ = component_start_;
    increment_ = 0;
  }

  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  std::string component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = safe_token(token_index_).index;
    return std::string(in_.substr(start, end - start));
  }

  static int component_of(State s) {
    switch (s) {
      case State::Protocol:
        return kProtocol;
      case State::Username:
        return kUsername;
      case State::Password:
        return kPassword;
      case State::Hostname:
        return kHostname;
      case State::Port:
        return kPort;
      case State::Pathname:
        return kPathname;
      case State::Search:
        return kSearch;
      case State::Hash:
        return kHash;
      default:
        return -1;
    }
  }

  void change_state(State next, std::size_t skip) {
    if (const int component = component_of(state_); component >= 0) result_[component] = component_string();
    if (state_ != State::Init && next != State::Done) {
      const bool before_hostname = state_ == State::Protocol || state_ == State::Authority ||
                                   state_ == State::Username || state_ == State::Password;
      const bool before_pathname = before_hostname || state_ == State::Hostname || state_ == State::Port;
      const bool before_search = before_pathname || state_ == State::Pathname;
      if (before_hostname &&
          (next == State::Port || next == State::Pathname || next == State::Search || next == State::Hash) &&
          !result_[kHostname]) {
        result_[kHostname] = "";
      }
      if (before_pathname && (next == State::Search || next == State::Hash) && !result_[kPathname]) {
        result_[kPathname] = protocol_special_ ? "/" : "";
      }
      if (before_search && next == State::Hash && !result_[kSearch]) result_[kSearch] = "";
    }
    state_ = next;
    token_index_ += skip;
    component_start_ = token_index_;
    increment_ = 0;
  }

  bool compute_protocol_special() {
    const auto protocol = compile_component(component_string(), {}, encode_protocol, false);
    if (!protocol) return false;
    protocol_special_ = false;
    for (const char* scheme : {"http", "https", "ws", "wss", "ftp", "file"}) {
      protocol_special_ = protocol_special_ || protocol->matches(scheme, nullptr);
    }
    return true;
  }

  std::string_view in_;
  const std::vector<Token>& tokens_;
  std::array<std::optional<std::string>, kCount> result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t increment_ = 1;
  int group_depth_ = 0;
  int bracket_depth_ = 0;
  bool protocol_special_ = false;
  State state_ = State::Init;
};

}  // namespace

struct UrlPattern::Compiled {
  std::array<Matcher, kCount> components;
};

UrlPattern::UrlPattern() = default;
UrlPattern::UrlPattern(const UrlPattern& other)
    : text_(other.text_),
      compiled_(other.compiled_ ? std::make_unique<Compiled>(*other.compiled_) : nullptr) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(const UrlPattern& other) {
  if (this != &other) {
    text_ = other.text_;
    compiled_ = other.compiled_ ? std::make_unique<Compiled>(*other.compiled_) : nullptr;
  }
  return *this;
}
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

std::optional<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  const auto tokens = tokenize(pattern, Policy::Lenient);
  if (!tokens) return std::nullopt;
  ConstructorParser parser(pattern, *tokens);
  auto init = parser.run();
  if (!init) return std::nullopt;
  auto& c = *init;
  // Without a base URL a pattern must name its protocol.
  if (!c[kProtocol]) return std::nullopt;

  // The shell's rule: no path or "/" matches any path; no or an empty query
  // or fragment matches anything.
  if (!c[kPathname] || *c[kPathname] == "/") c[kPathname] = "*";
  if (!c[kSearch] || c[kSearch]->empty()) c[kSearch] = "*";
  if (!c[kHash] || c[kHash]->empty()) c[kHash] = "*";
  // A host without a port stands for the scheme's default port, except the
  // wildcard host, which admits every host on every port.
  if (c[kHostname] && !c[kPort] && *c[kHostname] != "*") c[kPort] = "";
  for (auto& component : c) {
    if (!component) component = "*";
  }
  if (const auto port = default_port(*c[kProtocol]); port && *c[kPort] == std::to_string(*port)) {
    c[kPort] = "";
  }

  const bool special = parser.protocol_is_special();
  const Options none{};
  const Options hostname{'.', 0};
  const Options pathname = special ? Options{'/', '/'} : Options{};
  struct Spec {
    Component component;
    Options options;
    Encoder encode;
  };
  const Spec specs[] = {
      {kProtocol, none, encode_protocol}, {kUsername, none, encode_userinfo},
      {kPassword, none, encode_userinfo}, {kHostname, hostname, encode_hostname},
      {kPort, none, encode_port},         {kPathname, pathname, encode_pathname},
      {kSearch, none, encode_search},     {kHash, none, encode_hash},
  };
  UrlPattern result;
  result.text_ = std::string(pattern);
  result.compiled_ = std::make_unique<Compiled>();
  for (const Spec& spec : specs) {
    auto matcher = compile_component(*c[spec.component], spec.options, spec.encode, special);
    if (!matcher) return std::nullopt;
    // A whole host without pattern syntax is canonicalised as URLs are, so
    // that "0x7f.1" and "[0::1]" match the pages they name.
    if (spec.component == kHostname && special && matcher->mode == Matcher::Mode::Exact &&
        !matcher->exact.empty()) {
      auto host = parse_host(matcher->exact, true);
      if (!host) return std::nullopt;
      matcher->exact = std::move(host->text);
    }
    result.compiled_->components[spec.component] = std::move(*matcher);
  }
  return result;
}

bool UrlPattern::matches(const Url& url) const { return match(url, nullptr); }

bool UrlPattern::matches(const Url& url, std::size_t& steps) const { return match(url, &steps); }

bool UrlPattern::match(const Url& url, std::size_t* steps) const {
  const auto& m = compiled_->components;
  if (!m[kProtocol].matches(url.scheme, steps) || !m[kHostname].matches(url.host, steps)) return false;
  if (m[kPort].mode != Matcher::Mode::Any) {
    char digits[8];
    std::size_t length = 0;
    if (url.port)
      length =
          static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, *url.port).ptr - digits);
    if (!m[kPort].matches(std::string_view(digits, length), steps)) return false;
  }
  return m[kUsername].matches(url.username, steps) && m[kPassword].matches(url.password, steps) &&
         m[kPathname].matches(url.path, steps) &&
         m[kSearch].matches(url.query ? std::string_view(*url.query) : "", steps) &&
         m[kHash].matches(url.fragment ? std::string_view(*url.fragment) : "", steps);
}

}  // namespace webshell::url
