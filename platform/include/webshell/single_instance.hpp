// The hand-over message of the single-instance service: what a later launch
// sends to the running instance before it ends.
//
// The message is one UTF-8 text: the launch's working directory (empty when
// it cannot be read), then for each command-line argument (program path
// first) a "|" followed by the argument, then one NUL byte. It travels with
// the data id 0x606. The receiver cuts the text at every "|": the first piece
// is the working directory, the others the arguments in order. An argument
// that itself contains "|" therefore arrives cut in pieces; both sides keep
// that form so that launches of either kind understand each other.
//
// On a local stream the message travels in a frame: the data id and the
// length of the message, each 4 bytes little-endian, then the message bytes.
// The receiver answers one acknowledgement byte once it has handled the
// message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/result.hpp"

namespace webshell {

inline constexpr std::uint32_t HAND_OVER_DATA_ID = 0x606;
// Longer than the command lines of desktop launches; a sender cuts a longer
// message to this length and a receiver refuses a longer one.
inline constexpr std::size_t MAX_HAND_OVER_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t HAND_OVER_FRAME_HEADER = 8;
inline constexpr std::uint8_t HAND_OVER_ACK = 0x06;

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const HandOver&) const = default;
};

// The message for this working directory and these arguments, NUL included.
// Bytes that are not UTF-8 (file names may hold any bytes) are replaced by
// U+FFFD. A message that would exceed MAX_HAND_OVER_BYTES is cut to fit, at
// a character boundary: the argument at the limit is shortened and the later
// ones are left out, so that the hand-over itself still takes place (the
// running instance makes no use of the arguments).
std::string encode_hand_over(std::string_view cwd, const std::vector<std::string>& args);

// Reads a received message. Refuses a wrong data id, a message over the
// limit, a message without its final NUL or with a NUL inside, and text that
// is not UTF-8.
Result<HandOver> decode_hand_over(std::uint32_t data_id, std::string_view data);

// The frame around a message, as the sender writes it.
std::string encode_hand_over_frame(std::uint32_t data_id, std::string_view message);

// Reads one frame from bytes that arrive in pieces. A header that announces
// more than MAX_HAND_OVER_BYTES fails at once, before the body is awaited.
class HandOverFrameReader {
 public:
  enum class State : std::uint8_t { NeedMore, Complete, Failed };

  // Takes the next bytes; returns the state after them. Bytes after a
  // complete frame, or any bytes after a failure, make the reader fail.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  std::uint32_t data_id() const { return data_id_; }
  // The message (Complete only).
  const std::string& message() const { return body_; }
  // Why it failed (Failed only).
  const std::string& error() const { return error_; }
  // How many bytes the reader can take next without reading past the frame
  // (the rest of the header, then the rest of the body).
  std::size_t wanted() const;

 private:
  State fail(std::string why);

  State state_ = State::NeedMore;
  std::string header_;
  std::string body_;
  std::uint32_t data_id_ = 0;
  std::size_t length_ = 0;
  std::string error_;
};

}  // namespace webshell
