// The single-instance service reads hand-over frames from other processes:
// the frame reader and the message decoder must take any bytes, in any
// pieces, without fault; a message they accept must encode back to the same
// bytes, and the UTF-8 repair must always give valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webshell/single_instance.hpp"
#include "webshell/url/utf8.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string repaired = webshell::url::to_valid_utf8(input);
  if (!webshell::url::is_valid_utf8(repaired)) fail("repaired text is not UTF-8");
  if (webshell::url::is_valid_utf8(input) && repaired != input) fail("valid UTF-8 was changed");

  // The first byte chooses the size of the pieces the frame arrives in.
  if (input.empty()) return 0;
  const std::size_t piece = 1 + static_cast<unsigned char>(input[0]) % 16;
  input.remove_prefix(1);
  webshell::HandOverFrameReader reader;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    if (reader.feed(input.substr(at, piece)) == webshell::HandOverFrameReader::State::Failed) return 0;
  }
  if (reader.state() != webshell::HandOverFrameReader::State::Complete) return 0;
  const auto decoded = webshell::decode_hand_over(reader.data_id(), reader.message());
  if (!decoded) return 0;
  const auto encoded = webshell::encode_hand_over(decoded->cwd, decoded->args);
  if (encoded != reader.message()) fail("an accepted message does not encode back to itself");
  return 0;
}
