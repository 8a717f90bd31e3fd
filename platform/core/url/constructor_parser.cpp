/*
 * Splits a URL pattern constructor string into protocol, username, password, hostname, port,
 * pathname, search and hash pattern strings. The input is tokenized leniently, then
 * ConstructorParser walks the tokens as a state machine: the state names the component being read
 * and component_start_ the token where it began. change_state stores the raw input between
 * component_start_ and the current token as that component and fills in skipped components, while
 * rewind goes back to component_start_ so tokens are reread in a new state.
 * compute_protocol_special decides whether a special scheme is matched, which steers the authority
 * and the default pathname.
 */
#include "constructor_parser.hpp"

#include <vector>

#include "pattern_tokenizer.hpp"

namespace webshell::url {

namespace {

class ConstructorParser {
 public:
  ConstructorParser(std::string_view input, const std::vector<Token>& tokens) : in_(input), tokens_(tokens) {}

  // increment_ is reset to 1 for each token; change_state and rewind set it to 0 because they have
  // already placed token_index_ where reading must go on.
  Result<ConstructorString> run() {
    while (token_index_ < tokens_.size()) {
      increment_ = 1;
      // Reaching End in Init means no ":" was seen, so the whole input is reread as a pathname, or
      // as search or hash when it starts with "?" or "#"; "/foo" gives pathname "/foo".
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
        // In any other state the last component's text up to End is stored here.
        change_state(State::Done, 0);
        break;
      }
      // Tokens inside a group are passed over, so separators there do not split components; a
      // Close lowers the depth and is then handled like any other token.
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
      RETURN_IF_ERROR(step());
      token_index_ += increment_;
    }
    return std::move(result_);
  }

 private:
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

  Status step() {
    switch (state_) {
      case State::Init:
        if (is_char(token_index_, ':')) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        return protocol_state();
      case State::Authority:
        // An "@" means the authority text so far was user info, so it is reread as username; "/",
        // "?" or "#" first means there is none, so it is reread as hostname.
        if (is_char(token_index_, '@')) {
          rewind_and_set_state(State::Username);
        } else if (is_char(token_index_, '/') || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set_state(State::Hostname);
        }
        break;
      case State::Username:
        if (is_char(token_index_, ':')) {
          // The skip of 1 keeps the ":" or "@" separator out of both neighbouring components.
          change_state(State::Password, 1);
        } else if (is_char(token_index_, '@')) {
          change_state(State::Hostname, 1);
        }
        break;
      case State::Password:
        if (is_char(token_index_, '@')) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        hostname_state();
        break;
      case State::Port:
        if (is_char(token_index_, '/')) {
          change_state(State::Pathname, 0);
        } else {
          leave_for_search_or_hash();
        }
        break;
      case State::Pathname:
        leave_for_search_or_hash();
        break;
      case State::Search:
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    return {};
  }

  // The ":" ends the protocol. "//" after it leads to the authority, skipping 3 tokens; a special
  // protocol goes there even without "//", skipping only ":", so "https:example.com" has hostname
  // "example.com", while "data:text" gets pathname "text".
  Status protocol_state() {
    if (!is_char(token_index_, ':')) return {};
    RETURN_IF_ERROR(compute_protocol_special());
    State next = State::Pathname;
    std::size_t skip = 1;
    if (is_char(token_index_ + 1, '/') && is_char(token_index_ + 2, '/')) {
      next = State::Authority;
      skip = 3;
    } else if (result_.protocol_is_special) {
      next = State::Authority;
    }
    change_state(next, skip);
    return {};
  }

  // Brackets are counted so that a ":" inside an IPv6 literal is not taken as the port separator:
  // "[::1]:8080" gives hostname "[::1]" and port "8080". A "/" is kept in the pathname through a
  // skip of 0.
  void hostname_state() {
    if (is_char(token_index_, '[')) {
      ++bracket_depth_;
    } else if (is_char(token_index_, ']')) {
      --bracket_depth_;
    } else if (is_char(token_index_, ':') && bracket_depth_ == 0) {
      change_state(State::Port, 1);
    } else if (is_char(token_index_, '/')) {
      change_state(State::Pathname, 0);
    } else {
      leave_for_search_or_hash();
    }
  }

  void leave_for_search_or_hash() {
    if (is_search_prefix()) {
      change_state(State::Search, 1);
    } else if (is_hash_prefix()) {
      change_state(State::Hash, 1);
    }
  }

  // An index past the end yields the last token, so lookahead such as token_index_ + 2 stays in
  // range.
  const Token& safe_token(std::size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }

  // A character of the pattern that is not pattern syntax.
  bool is_char(std::size_t index, char value) const {
    const Token& t = safe_token(index);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    // Only literal character tokens count, so a wildcard or a modifier token never acts as a
    // separator.
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
  }

  // A "?" modifier token is a search prefix only at the start or when the token before it is not a
  // name, a group close or an asterisk.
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

  // The token index fields are offsets into in_, so the component is the raw input text, escapes
  // included, rather than a rebuilt token list.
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
    auto& c = result_.components;
    if (const int component = component_of(state_); component >= 0) c[component] = component_string();
    if (state_ != State::Init && next != State::Done) {
      const bool before_hostname = state_ == State::Protocol || state_ == State::Authority ||
                                   state_ == State::Username || state_ == State::Password;
      const bool before_pathname = before_hostname || state_ == State::Hostname || state_ == State::Port;
      const bool before_search = before_pathname || state_ == State::Pathname;
      if (before_hostname &&
          (next == State::Port || next == State::Pathname || next == State::Search || next == State::Hash) &&
          !c[kHostname]) {
        c[kHostname] = "";
      }
      if (before_pathname && (next == State::Search || next == State::Hash) && !c[kPathname]) {
        c[kPathname] = result_.protocol_is_special ? "/" : "";
      }
      if (before_search && next == State::Hash && !c[kSearch]) c[kSearch] = "";
    }
    state_ = next;
    token_index_ += skip;
    component_start_ = token_index_;
    increment_ = 0;
  }

  // The protocol text is compiled as a pattern and tested against each special scheme, so
  // "http{s}?" and "*" count as special.
  Status compute_protocol_special() {
    ASSIGN_OR_RETURN(const Matcher protocol,
                     compile_component(component_string(), {}, encode_protocol, false));
    result_.protocol_is_special = false;
    for (const char* scheme : {"http", "https", "ws", "wss", "ftp", "file"}) {
      result_.protocol_is_special = result_.protocol_is_special || protocol.matches(scheme, nullptr);
    }
    return {};
  }

  std::string_view in_;
  const std::vector<Token>& tokens_;
  ConstructorString result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t increment_ = 1;
  int group_depth_ = 0;
  int bracket_depth_ = 0;
  State state_ = State::Init;
};

}  // namespace

// Lenient tokenizing is used, and is_char treats InvalidChar tokens as plain characters.
Result<ConstructorString> parse_constructor_string(std::string_view input) {
  ASSIGN_OR_RETURN(const std::vector<Token> tokens, tokenize(input, TokenizePolicy::Lenient));
  return ConstructorParser(input, tokens).run();
}

}  // namespace webshell::url
