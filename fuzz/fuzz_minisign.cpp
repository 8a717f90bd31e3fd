// The minisign key and signature readers, from base64 and from file text,
// and the verification of whatever parses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/minisign.hpp"
#include "webshell/url/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace webshell::update;
  // The first byte picks the reader, so one corpus serves them all.
  switch (data[0] % 3) {
    case 0: {
      (void)decode_public_key(text);
      (void)decode_signature(text);
      break;
    }
    case 1: {
      auto key = parse_public_key_file(text);
      auto sig = parse_signature_file(text);
      (void)webshell::url::is_valid_utf8(text);
      if (key && sig) (void)verify_signature(*key, *sig, std::span(data, size));
      break;
    }
    default: {
      // A key file and a signature file one after the other, split at a NUL.
      const std::size_t split = text.find('\0');
      if (split == std::string_view::npos) break;
      auto key = parse_public_key_file(text.substr(0, split));
      auto sig = parse_signature_file(text.substr(split + 1));
      if (key && sig) (void)verify_signature(*key, *sig, std::span(data, size));
      break;
    }
  }
  return 0;
}
