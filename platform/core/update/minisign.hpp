// Verification of minisign signatures (both the BLAKE2b-512 prehashed
// algorithm and the legacy one over the data itself).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": signed over the BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an untrusted comment line, then the key line.
Result<PublicKey> parse_public_key_file(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted comment
// and global signature lines.
Result<Signature> parse_signature_file(std::string_view text);

// The same, from the base64 text of the whole file (standard alphabet, padded).
Result<PublicKey> decode_public_key(std::string_view base64_text);
Result<Signature> decode_signature(std::string_view base64_text);

// Checks the signature over `data` and the global signature over the
// signature and its trusted comment.
Status verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

using Digest = std::array<std::uint8_t, 64>;

// The BLAKE2b-512 digest of data that arrives in pieces, for prehashed
// signatures: the data is hashed while it is still in the cache.
class StreamingDigest {
 public:
  StreamingDigest();
  void update(std::span<const std::uint8_t> piece);
  Digest finish();

 private:
  alignas(64) std::array<unsigned char, 384> state_{};
};

// The same check for a prehashed signature, given the data's digest.
Status verify_digest_signature(const PublicKey& key, const Signature& signature, const Digest& digest);

// Strict base64 (RFC 4648, standard alphabet, padding required); nothing else
// may stand in the text.
Result<std::string> base64_decode(std::string_view text);

}  // namespace webshell::update
