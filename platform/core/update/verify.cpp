// The signature check of a downloaded package.
#include <span>

#include "download.hpp"
#include "minisign.hpp"

namespace webshell::update {

// Each decode error is prefixed with the part that failed, which tells a bad configured key apart
// from a bad signature.
Result<UpdateKeys> decode_update_keys(std::string_view pubkey_base64, std::string_view signature_base64) {
  auto key = decode_public_key(pubkey_base64);
  if (!key) return make_error("unusable public key: " + key.error().message);
  auto signature = decode_signature(signature_base64);
  if (!signature) return make_error("unusable signature: " + signature.error().message);
  return UpdateKeys{std::move(*key), std::move(*signature)};
}

Status verify_package(std::string_view data, std::string_view pubkey_base64,
                      std::string_view signature_base64) {
  ASSIGN_OR_RETURN(const UpdateKeys keys, decode_update_keys(pubkey_base64, signature_base64));
  // The check runs over the string's own bytes, viewed as unsigned without a copy; a decode
  // failure returns before any verification.
  return verify_signature(keys.key, keys.signature,
                          std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace webshell::update
