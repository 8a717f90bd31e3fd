// The basic URL parser's state machine: one member function a state, named
// after the state of the URL Standard. Hosts, IP addresses and
// percent-encoding have files of their own.
#include "url_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "ascii.hpp"
#include "host.hpp"
#include "percent_encoding.hpp"
#include "special_schemes.hpp"

namespace webshell::url {

namespace {

// Sentinel given to the states at the end of the input; no byte value, 0 to 255, can equal it.
constexpr int kEof = -1;

// No host and a path that is not a run of "/"-prefixed segments, as with "mailto:x" (path "x"); an
// empty path without a host counts too.
bool has_opaque_path(const Url& url) {
  return url.host_kind == HostKind::None && (url.path.empty() || url.path[0] != '/');
}

// An ASCII letter, then ':' or '|': "C:" and "c|" qualify, "C:/" does not.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// A drive letter followed by the end or by '/', '\\', '?' or '#': "C:/x" and "C:" qualify, "C:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// The first segment of a list path ("/a/b" gives "a").
std::string_view first_segment(std::string_view path) {
  // The path begins with '/', which is dropped; with no further '/' the whole rest is the segment
  // ("/C:" gives "C:").
  if (path.empty()) return {};
  path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

bool is_single_dot(std::string_view s) {
  // Segments are compared after percent-encoding, so a dot may arrive as "%2e" or "%2E".
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

bool is_double_dot(std::string_view s) {
  // Consumes one dot at i, spelled "." or "%2e"/"%2E", moving i by one or three; the bound check
  // leaves room for all three bytes.
  const auto dot_at = [&s](std::size_t& i) {
    if (i < s.size() && s[i] == '.') {
      ++i;
      return true;
    }
    if (i + 2 < s.size() && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] == 'e' || s[i + 2] == 'E')) {
      i += 3;
      return true;
    }
    return false;
  };
  std::size_t i = 0;
  // Exactly two dots and nothing after: "..", ".%2E" and "%2e%2e" qualify, "..." does not.
  return dot_at(i) && dot_at(i) && i == s.size();
}

enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Each state reads the character `c` at the pointer (kEof past the end). It
// may move the pointer: back by one to read `c` again in the next state, or
// forward past a run it took at once. A state returns false when the input is
// no URL, after fail() noted why; run() makes that the parser's error. (A
// Status from every step costs a tenth of the time of a parse.)
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  Result<Url> run() {
    const auto n = static_cast<std::ptrdiff_t>(in_.size());
    for (p_ = 0;; ++p_) {
      // Widening through unsigned char keeps bytes at 0 to 255, apart from kEof.
      const int c = p_ < n ? static_cast<unsigned char>(in_[static_cast<std::size_t>(p_)]) : kEof;
      if (!step(c)) return std::move(error_);
      // The end is stepped once; if that step moved the pointer back below n, the loop goes on and
      // reads the end again later.
      if (p_ >= n) break;
    }
    return std::move(url_);
  }

 private:
  bool step(int c) {
    switch (state_) {
      case State::SchemeStart:
        return scheme_start_state(c);
      case State::Scheme:
        return scheme_state(c);
      case State::NoScheme:
        return no_scheme_state(c);
      case State::SpecialRelativeOrAuthority:
        return special_relative_or_authority_state(c);
      case State::PathOrAuthority:
        return path_or_authority_state(c);
      case State::Relative:
        return relative_state(c);
      case State::RelativeSlash:
        return relative_slash_state(c);
      case State::SpecialAuthoritySlashes:
        return special_authority_slashes_state(c);
      case State::SpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes_state(c);
      case State::Authority:
        return authority_state(c);
      case State::Host:
        return host_state(c);
      case State::Port:
        return port_state(c);
      case State::File:
        return file_state(c);
      case State::FileSlash:
        return file_slash_state(c);
      case State::FileHost:
        return file_host_state(c);
      case State::PathStart:
        return path_start_state(c);
      case State::Path:
        return path_state(c);
      case State::OpaquePath:
        return opaque_path_state(c);
      case State::Query:
        return query_state(c);
      case State::Fragment:
        return fragment_state(c);
    }
    return true;
  }

  bool scheme_start_state(int c);
  bool scheme_state(int c);
  bool no_scheme_state(int c);
  bool special_relative_or_authority_state(int c);
  bool path_or_authority_state(int c);
  bool relative_state(int c);
  bool relative_slash_state(int c);
  bool special_authority_slashes_state(int c);
  bool special_authority_ignore_slashes_state(int c);
  bool authority_state(int c);
  bool host_state(int c);
  bool port_state(int c);
  bool file_state(int c);
  bool file_slash_state(int c);
  bool file_host_state(int c);
  bool path_start_state(int c);
  bool path_state(int c);
  bool opaque_path_state(int c);
  bool query_state(int c);
  bool fragment_state(int c);

  std::string_view remaining() const {
    // The input after the character at the pointer; empty at or past the last byte.
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next < in_.size() ? in_.substr(next) : std::string_view{};
  }
  std::string_view from_pointer() const {
    const auto at = static_cast<std::size_t>(p_);
    return at < in_.size() ? in_.substr(at) : std::string_view{};
  }
  bool remaining_starts_with(char c) const { return !remaining().empty() && remaining()[0] == c; }
  bool special() const { return special_; }
  // "/", and "\" too in special URLs.
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  // Where the authority, host, port and path states stop.
  bool ends_component(int c) const { return c == kEof || is_slash(c) || c == '?' || c == '#'; }

  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    // Every scheme change goes through here so that special_, which is_slash and ends_component
    // read, matches the scheme.
    special_ = is_special_scheme(url_.scheme);
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.host_kind = base_->host_kind;
    url_.port = base_->port;
  }

  void start_query() {
    url_.query = std::string();
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment = std::string();
    state_ = State::Fragment;
  }

  void shorten_path() {
    std::string& path = url_.path;
    // In a file URL a path that is a single normalised drive letter, "/C:", is kept: ".." cannot
    // climb above the drive.
    if (url_.scheme == "file" && !path.empty() && path.find('/', 1) == std::string::npos &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
      return;
    }
    // Cutting at the last '/' drops one segment: "/a/b" becomes "/a", "/a" becomes "", and an
    // empty path stays empty.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }

  bool set_host(std::string_view text) {
    auto host = parse_host(text, special());
    if (!host) return fail(host.error());
    url_.host = std::move(host->text);
    url_.host_kind = host->kind;
    return true;
  }

  // The length of the run from the pointer up to the first of `stops` (or
  // "\\" in special URLs). The character at the pointer is no stop.
  std::size_t run_length(std::string_view rest, std::string_view stops) const {
    // Starts at 1 because the caller has already checked the character at the pointer; rest "ab/c"
    // with stops "/?#" gives 2.
    std::size_t n = 1;
    while (n < rest.size() && stops.find(rest[n]) == std::string_view::npos &&
           !(special() && rest[n] == '\\'))
      ++n;
    return n;
  }
  // Appends that run to `out`; returns how far the pointer moves past its
  // first character.
  std::ptrdiff_t append_run(std::string& out, std::string_view stops) const {
    const std::string_view rest = from_pointer();
    const std::size_t length = run_length(rest, stops);
    out.append(rest.substr(0, length));
    // One less than the run because run() adds one after the step: a run of 2 at index 5 moves p_
    // to 6, and the loop then reads the stop at 7.
    return static_cast<std::ptrdiff_t>(length) - 1;
  }

  bool fail(ShellError error) {
    error_ = std::move(error);
    return false;
  }
  bool fail(const char* why) { return fail(make_error(why)); }

  std::string_view in_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Text the current state collects: the scheme, the authority, the host, the port digits, a file
  // host or the current segment.
  std::string buffer_;
  bool special_ = false;
  // Set by the first '@' of the authority; a later '@' makes the earlier one part of the
  // credentials.
  bool at_sign_seen_ = false;
  // Set by '[' and cleared by ']', so the colons in "[::1]:8080" are not taken for the port
  // separator.
  bool inside_brackets_ = false;
  // Set by the first ':' of the credentials; every later byte, further colons included, goes to
  // the password.
  bool password_token_seen_ = false;
  // Signed so that a state can set it to -1 and have run()'s ++p_ read index 0 again.
  std::ptrdiff_t p_ = 0;
  ShellError error_;
};

bool Parser::scheme_start_state(int c) {
  if (is_ascii_alpha(c)) {
    buffer_ += to_ascii_lower(static_cast<char>(c));
    state_ = State::Scheme;
  } else {
    state_ = State::NoScheme;
    --p_;
  }
  return true;
}

bool Parser::scheme_state(int c) {
  if (is_scheme_char(c)) {
    buffer_ += to_ascii_lower(static_cast<char>(c));
    return true;
  }
  if (c != ':') {
    // Not a scheme after all, as in "foo/bar": the text is dropped and the whole input is read
    // again as relative.
    buffer_.clear();
    state_ = State::NoScheme;
    p_ = -1;  // start over
    return true;
  }
  set_scheme(std::move(buffer_));
  // A moved-from string is valid but unspecified, so it is emptied before reuse.
  buffer_.clear();
  if (url_.scheme == "file") {
    state_ = State::File;
  } else if (special() && base_ && base_->scheme == url_.scheme) {
    state_ = State::SpecialRelativeOrAuthority;
  } else if (special()) {
    state_ = State::SpecialAuthoritySlashes;
  } else if (remaining_starts_with('/')) {
    state_ = State::PathOrAuthority;
    ++p_;
  } else {
    url_.path.clear();  // an opaque path
    state_ = State::OpaquePath;
  }
  return true;
}

bool Parser::no_scheme_state(int c) {
  if (!base_) return fail("relative URL without a base");
  if (has_opaque_path(*base_)) {
    // A base such as "mailto:x" takes only a fragment: "#y" gives "mailto:x#y".
    if (c != '#') return fail("relative URL against a base with an opaque path");
    set_scheme(base_->scheme);
    url_.path = base_->path;
    url_.query = base_->query;
    start_fragment();
  } else if (base_->scheme != "file") {
    state_ = State::Relative;
    --p_;
  } else {
    state_ = State::File;
    --p_;
  }
  return true;
}

bool Parser::special_relative_or_authority_state(int c) {
  // Both slashes of "//" are consumed, one here and one by run()'s ++p_.
  if (c == '/' && remaining_starts_with('/')) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    ++p_;
  } else {
    state_ = State::Relative;
    --p_;
  }
  return true;
}

bool Parser::path_or_authority_state(int c) {
  if (c == '/') {
    state_ = State::Authority;
  } else {
    state_ = State::Path;
    --p_;
  }
  return true;
}

bool Parser::relative_state(int c) {
  set_scheme(base_->scheme);
  if (is_slash(c)) {
    state_ = State::RelativeSlash;
    return true;
  }
  // The fragment is never copied, so an empty input gives the base without its fragment.
  copy_authority_from_base();
  url_.path = base_->path;
  url_.query = base_->query;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    url_.query.reset();
    shorten_path();
    state_ = State::Path;
    --p_;
  }
  return true;
}

bool Parser::relative_slash_state(int c) {
  if (special() && (c == '/' || c == '\\')) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
  } else if (c == '/') {
    state_ = State::Authority;
  } else {
    copy_authority_from_base();
    state_ = State::Path;
    --p_;
  }
  return true;
}

bool Parser::special_authority_slashes_state(int c) {
  if (c == '/' && remaining_starts_with('/')) {
    ++p_;
  } else {
    --p_;
  }
  state_ = State::SpecialAuthorityIgnoreSlashes;
  return true;
}

bool Parser::special_authority_ignore_slashes_state(int c) {
  if (c != '/' && c != '\\') {
    state_ = State::Authority;
    --p_;
  }
  return true;
}

bool Parser::authority_state(int c) {
  if (c == '@') {
    // In "a@b@h" the buffer "b" gets "%40" in front before it joins the credentials.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      // Only the first ':' of all the credentials splits them: "u:p:q@h" gives username "u" and a
      // password made from "p:q".
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      percent_encode_append(password_token_seen_ ? url_.password : url_.username, std::string_view(&b, 1),
                            EncodeSet::Userinfo);
    }
    buffer_.clear();
  } else if (ends_component(c)) {
    if (at_sign_seen_ && buffer_.empty()) return fail("credentials without a host");
    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::Host;
  } else {
    p_ += append_run(buffer_, "@/?#");
  }
  return true;
}

bool Parser::host_state(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail("port without a host");
    if (!set_host(buffer_)) return false;
    buffer_.clear();
    state_ = State::Port;
  } else if (ends_component(c)) {
    // c is read again by path_start_state; non-special URLs may pass an empty buffer to
    // parse_host.
    --p_;
    if (special() && buffer_.empty()) return fail("missing host");
    if (!set_host(buffer_)) return false;
    buffer_.clear();
    state_ = State::PathStart;
  } else if (c == '[' || c == ']') {
    inside_brackets_ = c == '[';
    buffer_ += static_cast<char>(c);
  } else {
    p_ += append_run(buffer_, ":/?#[]");
  }
  return true;
}

bool Parser::port_state(int c) {
  // Digits collect; any other character before the end of the component, as in "h:8a", is an
  // error.
  if (is_ascii_digit(c)) {
    buffer_ += static_cast<char>(c);
    return true;
  }
  if (!ends_component(c)) return fail("invalid port");
  if (!buffer_.empty()) {
    std::uint32_t port = 0;
    for (char d : buffer_) {
      // Checking after each digit keeps port under 65535 * 10 + 9, so it cannot overflow; "65536"
      // fails and "0080" gives 80.
      port = port * 10 + static_cast<std::uint32_t>(d - '0');
      if (port > 65535) return fail("port out of range");
    }
    if (default_port(url_.scheme) == port) {
      url_.port.reset();
    } else {
      url_.port = static_cast<std::uint16_t>(port);
    }
    buffer_.clear();
  }
  state_ = State::PathStart;
  --p_;
  return true;
}

bool Parser::file_state(int c) {
  set_scheme("file");
  url_.host.clear();
  url_.host_kind = HostKind::Empty;
  if (c == '/' || c == '\\') {
    state_ = State::FileSlash;
    return true;
  }
  if (!base_ || base_->scheme != "file") {
    state_ = State::Path;
    --p_;
    return true;
  }
  url_.host = base_->host;
  url_.host_kind = base_->host_kind;
  url_.path = base_->path;
  url_.query = base_->query;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    url_.query.reset();
    if (!starts_with_windows_drive_letter(from_pointer())) {
      shorten_path();
    } else {
      url_.path.clear();
    }
    state_ = State::Path;
    --p_;
  }
  return true;
}

bool Parser::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::FileHost;
    return true;
  }
  if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    url_.host_kind = base_->host_kind;
    const std::string_view first = first_segment(base_->path);
    if (!starts_with_windows_drive_letter(from_pointer()) && is_normalized_windows_drive_letter(first)) {
      url_.path += '/';
      url_.path += first;
    }
  }
  state_ = State::Path;
  --p_;
  return true;
}

bool Parser::file_host_state(int c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_ += static_cast<char>(c);
    return true;
  }
  --p_;
  if (is_windows_drive_letter(buffer_)) {
    // The drive letter stays in the buffer and becomes the first path segment.
    state_ = State::Path;
  } else if (buffer_.empty()) {
    url_.host.clear();
    url_.host_kind = HostKind::Empty;
    state_ = State::PathStart;
  } else {
    if (!set_host(buffer_)) return false;
    if (url_.host == "localhost") {
      url_.host.clear();
      url_.host_kind = HostKind::Empty;
    }
    buffer_.clear();
    state_ = State::PathStart;
  }
  return true;
}

bool Parser::path_start_state(int c) {
  if (special()) {
    state_ = State::Path;
    if (c != '/' && c != '\\') --p_;
  } else if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = State::Path;
    if (c != '/') --p_;
  }
  return true;
}

bool Parser::path_state(int c) {
  if (!ends_component(c)) {
    // The whole segment at once.
    const std::string_view rest = from_pointer();
    const std::size_t length = run_length(rest, "/?#");
    percent_encode_append(buffer_, rest.substr(0, length), EncodeSet::Path);
    // Leaves the pointer on the segment's last byte.
    p_ += static_cast<std::ptrdiff_t>(length) - 1;
    return true;
  }
  const bool slash = is_slash(c);
  // "/a/b/.." gives "/a/", "/a/../c" gives "/c".
  if (is_double_dot(buffer_)) {
    shorten_path();
    if (!slash) url_.path += '/';
  } else if (is_single_dot(buffer_) && !slash) {
    url_.path += '/';
  } else if (!is_single_dot(buffer_)) {
    // In a file URL a first segment "C|" is stored as "C:".
    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
    url_.path += '/';
    url_.path += buffer_;
  }
  buffer_.clear();
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  }
  return true;
}

bool Parser::opaque_path_state(int c) {
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    const char ch = static_cast<char>(c);
    percent_encode_append(url_.path, std::string_view(&ch, 1), EncodeSet::C0Control);
  }
  return true;
}

bool Parser::query_state(int c) {
  if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    // The whole run up to the fragment at once.
    const std::string_view rest = from_pointer();
    // A later '?' stays part of the query.
    const std::string_view run = rest.substr(0, rest.find('#'));
    percent_encode_append(*url_.query, run, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    p_ += static_cast<std::ptrdiff_t>(run.size()) - 1;
  }
  return true;
}

bool Parser::fragment_state(int c) {
  if (c != kEof) {
    percent_encode_append(*url_.fragment, from_pointer(), EncodeSet::Fragment);
    // Everything after the first '#', further '#' included; the pointer lands on the last byte so
    // run() reads the end next.
    p_ = static_cast<std::ptrdiff_t>(in_.size()) - 1;
  }
  return true;
}

}  // namespace

// A fresh Parser for each call, since its state, buffer and flags serve one parse.
Result<Url> basic_url_parse(std::string_view input, const Url* base) { return Parser(input, base).run(); }

}  // namespace webshell::url
