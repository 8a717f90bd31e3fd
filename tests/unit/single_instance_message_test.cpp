// The single-instance hand-over message: the exact bytes a later launch sends,
// what the running instance makes of them, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webshell/single_instance.hpp"

namespace {

using namespace webshell;
using namespace std::string_literals;

// Encoding writes the cwd, then each argument behind a bar, then one NUL. An empty cwd still
// leaves the leading bar, so "" with {"zelqa"} gives "|zelqa\0". With no arguments and no cwd,
// only the NUL remains.
TEST(HandOverMessage, EncodesCwdThenBarArgumentsThenNul) {
  struct Case {
    const char* name;
    std::string cwd;
    std::vector<std::string> args;
    std::string bytes;
  };
  // Bytes that are not valid UTF-8 are not passed through: each bad sequence, the lone \xff and
  // the cut-short \xe4, becomes the three-byte replacement character EF BF BD.
  const std::vector<Case> cases = {
      {"plain", "/home/u", {"/opt/zelqa/zelqa", "--x"}, "/home/u|/opt/zelqa/zelqa|--x\0"s},
      {"unreadable cwd", "", {"zelqa"}, "|zelqa\0"s},
      {"nothing at all", "", {}, "\0"s},
      {"empty argument", "/", {"zelqa", ""}, "/|zelqa|\0"s},
      {"non-ASCII", "/home/玩家", {"zelqa", "游戏盒子"}, "/home/玩家|zelqa|游戏盒子\0"s},
      {"bytes that are not UTF-8", "/tmp/\xff", {"a\xe4-"}, "/tmp/\xEF\xBF\xBD|a\xEF\xBF\xBD-\0"s},
  };
  for (const auto& c : cases) {
    auto encoded = encode_hand_over(c.cwd, c.args);
    ASSERT_TRUE(encoded.ok()) << c.name;
    EXPECT_EQ(*encoded, c.bytes) << c.name;
  }
}

// Decoding splits on every bar and has no escaping, so bars inside a value move the cuts. "a|b||c"
// yields a, b, an empty argument and c, and a cwd of "/x|y" decodes as cwd "/x" with "y" as the
// first argument.
TEST(HandOverMessage, DecodesWhatWasEncodedCuttingArgumentsAtEveryBar) {
  struct Case {
    const char* name;
    std::string cwd;
    std::vector<std::string> args;
    HandOver received;
  };
  // HandOver is written as arguments first, then cwd.
  const std::vector<Case> cases = {
      {"plain", "/home/u", {"/opt/zelqa", "x"}, {{"/opt/zelqa", "x"}, "/home/u"}},
      {"unreadable cwd", "", {"zelqa"}, {{"zelqa"}, ""}},
      {"no arguments", "/", {}, {{}, "/"}},
      {"argument with a bar is cut", "/w", {"zelqa", "a|b||c"}, {{"zelqa", "a", "b", "", "c"}, "/w"}},
      {"cwd with a bar shifts into the arguments", "/x|y", {"zelqa"}, {{"y", "zelqa"}, "/x"}},
      {"non-ASCII", "/家", {"盒子", "ü"}, {{"盒子", "ü"}, "/家"}},
  };
  for (const auto& c : cases) {
    auto encoded = encode_hand_over(c.cwd, c.args);
    ASSERT_TRUE(encoded.ok()) << c.name;
    auto decoded = decode_hand_over(HAND_OVER_DATA_ID, *encoded);
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, c.received) << c.name;
  }
}

TEST(HandOverMessage, RefusesMalformedMessages) {
  // MAX_HAND_OVER_BYTES - 1 letters plus the NUL is exactly the limit and is accepted; the
  // oversized case adds one more NUL, one byte over.
  std::string at_limit(MAX_HAND_OVER_BYTES - 1, 'a');
  at_limit.push_back('\0');
  ASSERT_TRUE(decode_hand_over(HAND_OVER_DATA_ID, at_limit).ok());

  struct Case {
    const char* name;
    std::uint32_t id;
    std::string bytes;
  };
  // Besides size, a message is refused for another data id, for a missing NUL, for a NUL before
  // the end, for empty input, and for malformed UTF-8: an overlong form, a surrogate or a cut-off
  // sequence.
  const std::vector<Case> cases = {
      {"wrong data id", 0x607, "/|a\0"s},
      {"missing NUL", HAND_OVER_DATA_ID, "/|a"},
      {"empty", HAND_OVER_DATA_ID, ""},
      {"NUL inside", HAND_OVER_DATA_ID, "/|a\0b\0"s},
      {"oversized", HAND_OVER_DATA_ID, at_limit + "\0"s},
      {"invalid UTF-8", HAND_OVER_DATA_ID, "/|\xC0\xAF\0"s},
      {"surrogate", HAND_OVER_DATA_ID, "/|\xED\xA0\x80\0"s},
      {"truncated sequence", HAND_OVER_DATA_ID, "/|\xE6\xB8\0"s},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_hand_over(c.id, c.bytes).ok()) << c.name;
}

TEST(HandOverMessage, EncodingRefusesWhatTheReceiverWouldDrop) {
  // Two halves of the limit plus "/", two bars and the NUL come to four bytes over. The sender
  // therefore refuses, rather than produce a message decode_hand_over would drop.
  std::vector<std::string> args = {std::string(MAX_HAND_OVER_BYTES / 2, 'x'),
                                   std::string(MAX_HAND_OVER_BYTES / 2, 'y')};
  EXPECT_FALSE(encode_hand_over("/", args).ok());
  args.back().resize(MAX_HAND_OVER_BYTES / 2 - 4);  // "/" + "|" + "|" + NUL fill the rest
  auto fits = encode_hand_over("/", args);
  ASSERT_TRUE(fits.ok());
  // Trimming four bytes leaves the message at exactly MAX_HAND_OVER_BYTES, the largest size the
  // receiver accepts.
  EXPECT_EQ(fits->size(), MAX_HAND_OVER_BYTES);
}

TEST(HandOverFrame, ReadsAFrameArrivingByteByByte) {
  auto message = encode_hand_over("/w", {"zelqa", "中"});
  ASSERT_TRUE(message.ok());
  std::string frame = encode_hand_over_frame(HAND_OVER_DATA_ID, *message);
  // The message "/w|zelqa|中\0" is 13 bytes, since 中 takes three. The 8-byte header therefore
  // carries 13 as a little-endian 32-bit length in bytes 4 to 7.
  EXPECT_EQ(frame.substr(0, 8), "\x06\x06\x00\x00\x0d\x00\x00\x00"s);

  HandOverFrameReader reader;
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    ASSERT_EQ(reader.feed(frame.substr(i, 1)), HandOverFrameReader::State::NeedMore) << i;
    // wanted() counts the bytes still missing from the current part: first the rest of the 8-byte
    // header, then the rest of the body. Once the eighth byte arrives it reports 13.
    EXPECT_EQ(reader.wanted(), i + 1 < 8 ? 8 - i - 1 : frame.size() - i - 1) << i;
  }
  ASSERT_EQ(reader.feed(frame.substr(frame.size() - 1)), HandOverFrameReader::State::Complete);
  EXPECT_EQ(reader.data_id(), HAND_OVER_DATA_ID);
  EXPECT_EQ(reader.message(), *message);
}

TEST(HandOverFrame, FailsOnOversizedHeaderAndTrailingBytes) {
  HandOverFrameReader oversized;
  std::string header = encode_hand_over_frame(HAND_OVER_DATA_ID, "");
  header[4] = '\x01';
  header[6] = '\x10';  // 0x100001 bytes announced
  // Failed comes as soon as the header announces too much, before any body is fed.
  EXPECT_EQ(oversized.feed(header), HandOverFrameReader::State::Failed);

  HandOverFrameReader trailing;
  // A reader takes exactly one frame: a byte past its end fails it, whether it comes in the same
  // feed or a later one.
  EXPECT_EQ(trailing.feed(encode_hand_over_frame(HAND_OVER_DATA_ID, "\0"s) + "x"),
            HandOverFrameReader::State::Failed);

  HandOverFrameReader after;
  ASSERT_EQ(after.feed(encode_hand_over_frame(HAND_OVER_DATA_ID, "\0"s)),
            HandOverFrameReader::State::Complete);
  EXPECT_EQ(after.feed("y"), HandOverFrameReader::State::Failed);
}

}  // namespace
