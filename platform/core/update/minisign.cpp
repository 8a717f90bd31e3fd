// minisign's formats are small and fixed; libsodium gives the primitives
// (Ed25519, BLAKE2b-512, base64), and the file parsing is done here because no
// Debian library reads minisign files.
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "webshell/url/utf8.hpp"

namespace webshell::update {

namespace {

// A key or signature file must start with this line, and any text may follow the prefix.
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Two algorithm bytes, the 8-byte key id and the 32-byte Ed25519 key: 42 bytes decoded.
constexpr std::size_t KEY_LINE_BYTES = 2 + 8 + 32;
// Two algorithm bytes, the 8-byte key id and the 64-byte signature: 74 bytes decoded.
constexpr std::size_t SIG_LINE_BYTES = 2 + 8 + 64;

// sodium_init runs only once. The result is cached, so a failure is reported on every later call
// rather than retried. sodium_init returns 1 when libsodium is already initialised, which also
// counts as ready.
Status sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) return make_error("libsodium could not be initialised");
  return {};
}

// Splits at "\n", dropping one "\r" before it, as the minisign tool reads lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  // For example, "a\r\nb\n" gives ["a", "b"] with no empty last line, while "a\n\nb" gives ["a",
  // "", "b"].
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Only empty lines may follow the required ones.
bool rest_is_empty(const std::vector<std::string_view>& lines, std::size_t from) {
  // The `min` keeps the start from moving past `end()` when fewer lines exist than `from`.
  return std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
                     [](std::string_view l) { return l.empty(); });
}

}  // namespace

// The buffer size `size / 4 * 3 + 3` covers the largest possible output; "AAAA" reserves 6 bytes
// and is cut to 3. No characters are ignored, and `end` must reach the end of the text, so
// trailing spaces or newlines also fail.
Result<std::string> base64_decode(std::string_view text) {
  RETURN_IF_ERROR(sodium_ready());
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return make_error("invalid base64 text");
  }
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !rest_is_empty(lines, 2)) {
    return make_error("not a minisign public-key file");
  }
  auto raw = base64_decode(lines[1]);
  if (!raw) return make_error("the public key line is not base64");
  // The bytes are laid out as [0..1] algorithm, [2..9] key id, [10..41] key. Only the "Ed"
  // algorithm is accepted for keys.
  if (raw->size() != KEY_LINE_BYTES || raw->compare(0, 2, "Ed") != 0) {
    return make_error("unsupported minisign public key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature_file(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX) ||
      !rest_is_empty(lines, 4)) {
    return make_error("not a minisign signature file");
  }
  auto raw = base64_decode(lines[1]);
  if (!raw) return make_error("the signature line is not base64");
  if (raw->size() != SIG_LINE_BYTES) return make_error("unsupported minisign signature");
  Signature sig;
  // "ED" marks a signature over the BLAKE2b-512 digest and "Ed" a signature over the data itself.
  // The length was checked above, so both comparisons and copies stay in range.
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else {
    return make_error("unsupported minisign signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The comment is kept byte for byte after the prefix, spaces included, because the global
  // signature covers exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return make_error("invalid global signature line");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

namespace {
// The outer base64 wraps a whole text file. It must decode and be valid UTF-8 before the line
// parsing sees it.
Result<std::string> decode_file_text(std::string_view base64_text, const char* what) {
  auto text = base64_decode(base64_text);
  if (!text) return make_error(std::string(what) + " is not valid base64");
  if (!url::is_valid_utf8(*text)) return make_error(std::string(what) + " is not UTF-8 text");
  return text;
}
}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64_text) {
  ASSIGN_OR_RETURN(const std::string text, decode_file_text(base64_text, "the public key"));
  return parse_public_key_file(text);
}

Result<Signature> decode_signature(std::string_view base64_text) {
  ASSIGN_OR_RETURN(const std::string text, decode_file_text(base64_text, "the signature"));
  return parse_signature_file(text);
}

namespace {

// The signature over the data (or its digest) is checked first, then the
// global signature that binds the trusted comment to it.
Status verify_message(const PublicKey& key, const Signature& sig, const std::uint8_t* message,
                      std::size_t size) {
  RETURN_IF_ERROR(sodium_ready());
  // A key-id mismatch is reported before any cryptographic check, which gives a clearer message
  // than a failed signature.
  if (key.key_id != sig.key_id) return make_error("the signature was made with another key");
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0) {
    return make_error("the signature does not match the package");
  }
  // The global message is the 64 signature bytes immediately followed by the trusted comment
  // bytes, with no separator.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return make_error("the trusted comment's signature does not match");
  }
  return {};
}

}  // namespace

// StreamingDigest keeps libsodium's hash state in its own 384-byte aligned buffer; this assertion
// ensures the state fits.
static_assert(sizeof(crypto_generichash_state) <= 384, "StreamingDigest state is too small");

StreamingDigest::StreamingDigest() {
  // Hashing works without it; it only picks the fastest implementation.
  (void)sodium_ready();
  // No key and the largest output size (64 bytes) give unkeyed BLAKE2b-512, which matches the size
  // of `Digest`. Call update any number of times, then finish.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void StreamingDigest::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()), piece.data(),
                            piece.size());
}

Digest StreamingDigest::finish() {
  Digest digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), digest.data(),
                           digest.size());
  return digest;
}

Status verify_digest_signature(const PublicKey& key, const Signature& sig, const Digest& digest) {
  // A digest cannot check a signature made over the full data, so legacy signatures are refused
  // here.
  if (!sig.prehashed) return make_error("a legacy signature covers the data itself, not its digest");
  return verify_message(key, sig, digest.data(), digest.size());
}

Status verify_signature(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  // A legacy signature is checked over the bytes directly. A prehashed one hashes all of the data
  // in one piece and then takes the digest path.
  if (!sig.prehashed) return verify_message(key, sig, data.data(), data.size());
  StreamingDigest digest;
  digest.update(data);
  return verify_digest_signature(key, sig, digest.finish());
}

}  // namespace webshell::update
