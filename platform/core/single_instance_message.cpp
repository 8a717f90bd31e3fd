// The single-instance hand-over message and its frame.
#include <cstring>

#include "webshell/single_instance.hpp"
#include "webshell/url/utf8.hpp"

namespace webshell {

namespace {

// Appends v low byte first: 0x01020304 becomes the bytes 04 03 02 01.
void put_u32le(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// Reads the first four bytes of in, which must hold at least four, as little-endian: going from
// the highest byte down, 04 03 02 01 gives 0x01020304.
std::uint32_t get_u32le(std::string_view in) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(k)]);
  return v;
}

}  // namespace

namespace {

// The longest start of `text` (valid UTF-8) of at most `room` bytes that
// does not end inside a character.
std::string_view utf8_prefix(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text;
  // A continuation byte (10xxxxxx) at room means a character straddles the limit, so the cut moves
  // back before its lead byte: "aé" is 61 C3 A9, and room 2 lands on A9, giving "a".
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

// Builds the working directory, then '|' and each argument, then one NUL, never longer than
// MAX_HAND_OVER_BYTES in all. Each text is made valid UTF-8 before it is measured and cut.
std::string encode_hand_over(std::string_view cwd, const std::vector<std::string>& args) {
  const std::size_t room = MAX_HAND_OVER_BYTES - 1;  // the final NUL takes one
  std::string text(utf8_prefix(url::to_valid_utf8(cwd), room));
  for (const auto& arg : args) {
    // Each argument needs at least its '|' byte, so the list ends when no byte is left.
    if (text.size() + 1 > room) break;
    text.push_back('|');
    const std::string valid = url::to_valid_utf8(arg);
    const std::string_view fitting = utf8_prefix(valid, room - text.size());
    text.append(fitting);
    if (fitting.size() < valid.size()) break;  // cut: the later arguments are left out
  }
  text.push_back('\0');
  return text;
}

// Checks run in this order: data id, length, final NUL, no inner NUL, UTF-8. The text is then
// split at every '|': the first piece is the working directory and each later one an argument, so
// "a||b" gives "a" with arguments "" and "b", and text without '|' gives no arguments.
Result<HandOver> decode_hand_over(std::uint32_t data_id, std::string_view data) {
  if (data_id != HAND_OVER_DATA_ID)
    return make_error("not a hand-over message (data id " + std::to_string(data_id) + ")");
  if (data.size() > MAX_HAND_OVER_BYTES) return make_error("hand-over message too long");
  if (data.empty() || data.back() != '\0') return make_error("hand-over message without its final NUL");
  std::string_view text = data.substr(0, data.size() - 1);
  if (text.find('\0') != std::string_view::npos) return make_error("hand-over message with a NUL inside");
  if (!url::is_valid_utf8(text)) return make_error("hand-over message is not UTF-8");

  HandOver out;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t bar = text.find('|', start);
    std::string_view piece =
        text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (first) {
      out.cwd.assign(piece);
      first = false;
    } else {
      out.args.emplace_back(piece);
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

// Two 4-byte little-endian fields, the data id and the message length, come before the message
// itself; the reader takes the length from offset 4.
std::string encode_hand_over_frame(std::uint32_t data_id, std::string_view message) {
  std::string frame;
  frame.reserve(HAND_OVER_FRAME_HEADER + message.size());
  put_u32le(frame, data_id);
  put_u32le(frame, static_cast<std::uint32_t>(message.size()));
  frame.append(message);
  return frame;
}

// Failed is final: feed returns it from then on, and the partial data is dropped.
HandOverFrameReader::State HandOverFrameReader::fail(std::string why) {
  state_ = State::Failed;
  error_ = std::move(why);
  header_.clear();
  body_.clear();
  return state_;
}

// Bytes still missing from the part being read: first the rest of the header, then the rest of the
// body announced by the header; 0 once the frame is complete or has failed.
std::size_t HandOverFrameReader::wanted() const {
  if (state_ != State::NeedMore) return 0;
  if (header_.size() < HAND_OVER_FRAME_HEADER) return HAND_OVER_FRAME_HEADER - header_.size();
  return length_ - body_.size();
}

// Takes the stream in pieces of any size. Header bytes are gathered first; once all of them are
// in, the rest of the same piece counts as body. Bytes beyond the announced length fail the frame,
// whether they arrive in the same piece or later.
HandOverFrameReader::State HandOverFrameReader::feed(std::string_view bytes) {
  if (state_ == State::Failed) return state_;
  if (state_ == State::Complete) {
    if (!bytes.empty()) return fail("bytes after the hand-over frame");
    return state_;
  }
  if (header_.size() < HAND_OVER_FRAME_HEADER) {
    std::size_t take = std::min(bytes.size(), HAND_OVER_FRAME_HEADER - header_.size());
    header_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (header_.size() < HAND_OVER_FRAME_HEADER) return state_;
    data_id_ = get_u32le(header_);
    std::uint32_t length = get_u32le(std::string_view(header_).substr(4));
    // Checked before the reservation, so the body never reserves more than MAX_HAND_OVER_BYTES.
    if (length > MAX_HAND_OVER_BYTES)
      return fail("hand-over frame announces " + std::to_string(length) + " bytes");
    length_ = length;
    body_.reserve(length_);
  }
  if (bytes.size() > length_ - body_.size()) return fail("bytes after the hand-over frame");
  body_.append(bytes);
  // A length of 0 completes the frame as soon as its header is in.
  if (body_.size() == length_) state_ = State::Complete;
  return state_;
}

}  // namespace webshell
