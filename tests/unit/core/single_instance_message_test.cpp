// The single-instance hand-over message: the exact bytes a later launch sends,
// what the running instance makes of them, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webshell/single_instance.hpp"

namespace {

using namespace webshell;
using namespace std::string_literals;

// The message is the working directory and then each argument, joined by "|", with one NUL at the
// end. An invalid byte becomes the three-byte replacement character U+FFFD, as "\xff" and "\xe4"
// show.
TEST(HandOverMessage, EncodesCwdThenBarArgumentsThenNul) {
  struct Case {
    const char* name;
    std::string cwd;
    std::vector<std::string> args;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"plain", "/home/u", {"/opt/zelqa/zelqa", "--x"}, "/home/u|/opt/zelqa/zelqa|--x\0"s},
      {"unreadable cwd", "", {"zelqa"}, "|zelqa\0"s},
      {"nothing at all", "", {}, "\0"s},
      {"empty argument", "/", {"zelqa", ""}, "/|zelqa|\0"s},
      {"non-ASCII", "/home/玩家", {"zelqa", "游戏盒子"}, "/home/玩家|zelqa|游戏盒子\0"s},
      {"bytes that are not UTF-8", "/tmp/\xff", {"a\xe4-"}, "/tmp/\xEF\xBF\xBD|a\xEF\xBF\xBD-\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_hand_over(c.cwd, c.args), c.bytes) << c.name;
}

// Decoding splits at every "|" with no escaping. A bar inside an argument makes extra arguments,
// empty ones for "||", and a bar in the working directory moves its tail to the front of the
// arguments.
TEST(HandOverMessage, DecodesWhatWasEncodedCuttingArgumentsAtEveryBar) {
  struct Case {
    const char* name;
    std::string cwd;
    std::vector<std::string> args;
    HandOver received;
  };
  const std::vector<Case> cases = {
      {"plain", "/home/u", {"/opt/zelqa", "x"}, {{"/opt/zelqa", "x"}, "/home/u"}},
      {"unreadable cwd", "", {"zelqa"}, {{"zelqa"}, ""}},
      {"no arguments", "/", {}, {{}, "/"}},
      {"argument with a bar is cut", "/w", {"zelqa", "a|b||c"}, {{"zelqa", "a", "b", "", "c"}, "/w"}},
      {"cwd with a bar shifts into the arguments", "/x|y", {"zelqa"}, {{"y", "zelqa"}, "/x"}},
      {"non-ASCII", "/家", {"盒子", "ü"}, {{"盒子", "ü"}, "/家"}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_hand_over(HAND_OVER_DATA_ID, encode_hand_over(c.cwd, c.args));
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, c.received) << c.name;
  }
}

TEST(HandOverMessage, RefusesMalformedMessages) {
  // A message of exactly MAX_HAND_OVER_BYTES, NUL included, is the largest accepted, and one byte
  // more is refused.
  std::string at_limit(MAX_HAND_OVER_BYTES - 1, 'a');
  at_limit.push_back('\0');
  ASSERT_TRUE(decode_hand_over(HAND_OVER_DATA_ID, at_limit).ok());

  struct Case {
    const char* name;
    std::uint32_t id;
    std::string bytes;
  };
  // The decoder also requires the expected data id, exactly one NUL at the very end, and
  // well-formed UTF-8 without encoded surrogates or sequences cut short.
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

// A command line longer than the limit is cut, so that the hand-over still
// takes place: whole arguments while they fit, the one at the limit
// shortened at a character boundary, the later ones left out.
TEST(HandOverMessage, EncodingCutsWhatWouldNotFit) {
  // Here "/", two bars, x and the NUL take half + 4 bytes, leaving half - 4 for the second
  // argument. One byte more there is cut back to half - 4, and the "z" after it is dropped.
  const std::size_t half = MAX_HAND_OVER_BYTES / 2;
  const std::string x(half, 'x');
  const std::string han = "中";  // three bytes
  struct Case {
    const char* name;
    std::string cwd;
    std::vector<std::string> args;
    HandOver received;
  };
  // In "far over", "/", "zelqa", three bars and the NUL take 10 bytes besides the first x. The
  // second x keeps half - 10 bytes, and the arguments after it go.
  const std::vector<Case> cases = {
      // "/" + "|" + x + "|" + y + NUL fill the limit exactly.
      {"exactly at the limit", "/", {x, std::string(half - 4, 'y')}, {{x, std::string(half - 4, 'y')}, "/"}},
      {"one byte over", "/", {x, std::string(half - 3, 'y'), "z"}, {{x, std::string(half - 4, 'y')}, "/"}},
      {"far over", "/", {"zelqa", x, x, x, "last"}, {{"zelqa", x, std::string(half - 10, 'x')}, "/"}},
      // The cut falls inside the last "中": the whole character goes.
      {"at a character boundary",
       "/",
       {x, std::string(half - 6, 'y') + han},
       {{x, std::string(half - 6, 'y')}, "/"}},
      {"nothing left for an argument",
       std::string(MAX_HAND_OVER_BYTES - 1, 'c'),
       {"zelqa"},
       {{}, std::string(MAX_HAND_OVER_BYTES - 1, 'c')}},
      {"a working directory over the limit",
       std::string(MAX_HAND_OVER_BYTES + 5, 'c'),
       {"zelqa"},
       {{}, std::string(MAX_HAND_OVER_BYTES - 1, 'c')}},
  };
  // Every encoding stays within the limit and still decodes. A working directory that alone
  // reaches the limit is cut to MAX_HAND_OVER_BYTES - 1 bytes so the NUL fits, and no argument
  // follows.
  for (const auto& c : cases) {
    const std::string encoded = encode_hand_over(c.cwd, c.args);
    EXPECT_LE(encoded.size(), MAX_HAND_OVER_BYTES) << c.name;
    auto decoded = decode_hand_over(HAND_OVER_DATA_ID, encoded);
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message;
    EXPECT_EQ(decoded->cwd, c.received.cwd) << c.name;
    EXPECT_EQ(decoded->args, c.received.args) << c.name;
  }
}

TEST(HandOverFrame, ReadsAFrameArrivingByteByByte) {
  const std::string message = encode_hand_over("/w", {"zelqa", "中"});
  std::string frame = encode_hand_over_frame(HAND_OVER_DATA_ID, message);
  // An eight-byte header precedes the message. Its length field, bytes 4 to 7 in little-endian
  // order, holds 13 here: "/w", "zelqa", the three-byte "中", two bars and the NUL.
  EXPECT_EQ(frame.substr(0, 8), "\x06\x06\x00\x00\x0d\x00\x00\x00"s);

  HandOverFrameReader reader;
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    ASSERT_EQ(reader.feed(frame.substr(i, 1)), HandOverFrameReader::State::NeedMore) << i;
    // wanted() counts the bytes still missing: first those of the header, then those of the
    // announced message.
    EXPECT_EQ(reader.wanted(), i + 1 < 8 ? 8 - i - 1 : frame.size() - i - 1) << i;
  }
  ASSERT_EQ(reader.feed(frame.substr(frame.size() - 1)), HandOverFrameReader::State::Complete);
  EXPECT_EQ(reader.data_id(), HAND_OVER_DATA_ID);
  EXPECT_EQ(reader.message(), message);
}

TEST(HandOverFrame, FailsOnOversizedHeaderAndTrailingBytes) {
  HandOverFrameReader oversized;
  std::string header = encode_hand_over_frame(HAND_OVER_DATA_ID, "");
  header[4] = '\x01';
  header[6] = '\x10';  // 0x100001 bytes announced
  EXPECT_EQ(oversized.feed(header), HandOverFrameReader::State::Failed);

  // Bytes past the announced message are an error, whether they come in the same call or in a
  // later one after Complete.
  HandOverFrameReader trailing;
  EXPECT_EQ(trailing.feed(encode_hand_over_frame(HAND_OVER_DATA_ID, "\0"s) + "x"),
            HandOverFrameReader::State::Failed);

  HandOverFrameReader after;
  ASSERT_EQ(after.feed(encode_hand_over_frame(HAND_OVER_DATA_ID, "\0"s)),
            HandOverFrameReader::State::Complete);
  EXPECT_EQ(after.feed("y"), HandOverFrameReader::State::Failed);
}

}  // namespace
