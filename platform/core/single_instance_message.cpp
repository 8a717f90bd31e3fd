// The single-instance hand-over message and its frame.
#include <cstring>

#include "webshell/single_instance.hpp"

namespace webshell {

namespace {

// One step over UTF-8 by the well-formed byte sequences of the Unicode
// standard (table 3-7). The core links no text library (GLib is a backend
// dependency), and this is the whole of what is needed.
struct Step {
  bool valid;
  std::size_t length;  // of the sequence, or of the maximal ill-formed part
};

Step utf8_step(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {true, 1};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {false, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {false, k};
    unsigned char b = byte(i + k);
    bool in_range = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!in_range) return {false, k};
  }
  return {true, need + 1};
}

void put_u32le(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

std::uint32_t get_u32le(std::string_view in) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(k)]);
  return v;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Step step = utf8_step(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Step step = utf8_step(text, i);
    if (step.valid) {
      out.append(text.substr(i, step.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += step.length;
  }
  return out;
}

Result<std::string> encode_hand_over(std::string_view cwd, const std::vector<std::string>& args) {
  std::string text = to_valid_utf8(cwd);
  for (const auto& arg : args) {
    text.push_back('|');
    text.append(to_valid_utf8(arg));
    if (text.size() >= MAX_HAND_OVER_BYTES) break;
  }
  text.push_back('\0');
  if (text.size() > MAX_HAND_OVER_BYTES) {
    return make_error("the hand-over message is longer than " + std::to_string(MAX_HAND_OVER_BYTES) +
                      " bytes");
  }
  return text;
}

Result<HandOver> decode_hand_over(std::uint32_t data_id, std::string_view data) {
  if (data_id != HAND_OVER_DATA_ID)
    return make_error("not a hand-over message (data id " + std::to_string(data_id) + ")");
  if (data.size() > MAX_HAND_OVER_BYTES) return make_error("hand-over message too long");
  if (data.empty() || data.back() != '\0') return make_error("hand-over message without its final NUL");
  std::string_view text = data.substr(0, data.size() - 1);
  if (text.find('\0') != std::string_view::npos) return make_error("hand-over message with a NUL inside");
  if (!is_valid_utf8(text)) return make_error("hand-over message is not UTF-8");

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

std::string encode_hand_over_frame(std::uint32_t data_id, std::string_view message) {
  std::string frame;
  frame.reserve(HAND_OVER_FRAME_HEADER + message.size());
  put_u32le(frame, data_id);
  put_u32le(frame, static_cast<std::uint32_t>(message.size()));
  frame.append(message);
  return frame;
}

HandOverFrameReader::State HandOverFrameReader::fail(std::string why) {
  state_ = State::Failed;
  error_ = std::move(why);
  header_.clear();
  body_.clear();
  return state_;
}

std::size_t HandOverFrameReader::wanted() const {
  if (state_ != State::NeedMore) return 0;
  if (header_.size() < HAND_OVER_FRAME_HEADER) return HAND_OVER_FRAME_HEADER - header_.size();
  return length_ - body_.size();
}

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
    if (length > MAX_HAND_OVER_BYTES)
      return fail("hand-over frame announces " + std::to_string(length) + " bytes");
    length_ = length;
    body_.reserve(length_);
  }
  if (bytes.size() > length_ - body_.size()) return fail("bytes after the hand-over frame");
  body_.append(bytes);
  if (body_.size() == length_) state_ = State::Complete;
  return state_;
}

}  // namespace webshell
