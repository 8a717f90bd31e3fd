/*
 * Turns one component's tokens into parts in a single pass. Plain characters collect in pending_.
 * flush_pending turns them into one encoded Fixed part whenever a wildcard, a group or the end
 * needs the parts list up to date. add_part builds wildcard and optional parts, encoding their
 * prefix and suffix through the given encoder. names_ serves only to refuse duplicate names.
 */
#include "pattern_parser.hpp"

#include <set>

namespace webshell::url {

namespace {

class PatternParser {
 public:
  PatternParser(const std::vector<Token>& tokens, PartOptions options, Encoder encode, bool special)
      : tokens_(tokens), options_(options), encode_(encode), special_(special) {}

  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = consume(TokenType::Char);
      const Token* name_token = consume(TokenType::Name);
      // A name takes precedence, so a "*" right after a name is read as its modifier.
      const Token* wildcard = name_token ? nullptr : consume(TokenType::Asterisk);
      if (name_token || wildcard) {
        std::string_view prefix = char_token ? char_token->value : std::string_view{};
        // A preceding character stays the part's prefix only when it is exactly the prefix option.
        // Otherwise it joins the pending fixed text, as in "a:id", or for any character when no
        // prefix character is set.
        if (!prefix.empty() && (prefix.size() != 1 || prefix[0] != options_.prefix || options_.prefix == 0)) {
          pending_ += prefix;
          prefix = {};
        }
        // Pending text goes out first so parts keep pattern order. With "/" as prefix,
        // "/books/:id" gives Fixed "/books", then a Segment with prefix "/".
        RETURN_IF_ERROR(flush_pending());
        RETURN_IF_ERROR(add_part(prefix, name_token, wildcard, {}, consume_modifier()));
        continue;
      }
      const Token* fixed = char_token ? char_token : consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (consume(TokenType::Open)) {
        // A group's text is made only of plain and escaped characters, before and after its
        // optional name or "*".
        const std::string prefix = consume_text();
        const Token* group_name = consume(TokenType::Name);
        const Token* group_wildcard = group_name ? nullptr : consume(TokenType::Asterisk);
        const std::string suffix = consume_text();
        if (!consume(TokenType::Close)) return make_error("unclosed group");
        RETURN_IF_ERROR(add_part(prefix, group_name, group_wildcard, suffix, consume_modifier()));
        continue;
      }
      RETURN_IF_ERROR(flush_pending());
      // This is reached on a Close, a stray modifier or an InvalidChar, and only End is accepted
      // here.
      if (!consume(TokenType::End)) return make_error("misplaced modifier or \"}\"");
    }
    return std::move(parts_);
  }

 private:
  const Token* consume(TokenType type) {
    if (index_ < tokens_.size() && tokens_[index_].type == type) return &tokens_[index_++];
    return nullptr;
  }
  // A "*" after a name or wildcard counts as a modifier, so add_part refuses it as repeating.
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
  Status encode(std::string_view in, std::string& out) const { return encode_(in, out, special_); }

  Status flush_pending() {
    if (pending_.empty()) return {};
    Part part{Part::Kind::Fixed};
    RETURN_IF_ERROR(encode(pending_, part.prefix));
    pending_.clear();
    parts_.push_back(std::move(part));
    return {};
  }

  Status add_part(std::string_view prefix, const Token* name, const Token* wildcard, std::string_view suffix,
                  const Token* modifier) {
    // Only "?" is supported among the modifiers: "*" and "+" repeat a part.
    if (modifier && modifier->value != "?") return make_error("repeating modifiers are not supported");
    // Only "?" gets past the check above, so any modifier present makes the part optional.
    const bool optional = modifier != nullptr;
    if (!name && !wildcard && !optional) {
      // For example, "{abc}" appends "abc" to the pending text, merging it with its neighbours
      // before encoding.
      pending_ += prefix;  // a group of plain text is plain text
      return {};
    }
    RETURN_IF_ERROR(flush_pending());
    if (!name && !wildcard) {
      // An optional empty group such as "{}?" adds nothing.
      if (prefix.empty()) return {};
      Part part{Part::Kind::Fixed, true};
      RETURN_IF_ERROR(encode(prefix, part.prefix));
      parts_.push_back(std::move(part));
      return {};
    }
    // Only named wildcards are recorded; "*" wildcards have no name and may repeat.
    if (name && !names_.insert(std::string(name->value)).second) return make_error("duplicate name");
    Part part{wildcard ? Part::Kind::Full : Part::Kind::Segment, optional};
    RETURN_IF_ERROR(encode(prefix, part.prefix));
    RETURN_IF_ERROR(encode(suffix, part.suffix));
    parts_.push_back(std::move(part));
    return {};
  }

  const std::vector<Token>& tokens_;
  PartOptions options_;
  Encoder encode_;
  bool special_;
  std::size_t index_ = 0;
  std::string pending_;
  std::vector<Part> parts_;
  std::set<std::string, std::less<>> names_;
};

}  // namespace

Result<std::vector<Part>> parse_pattern_string(const std::vector<Token>& tokens, PartOptions options,
                                               Encoder encode, bool special) {
  return PatternParser(tokens, options, encode, special).run();
}

}  // namespace webshell::url
