// The download and signature check of an update, without the installation.
#pragma once

#include <string>

#include "http_client.hpp"
#include "minisign.hpp"
#include "webshell/update/updater.hpp"

namespace webshell::update {

// Downloads the package into memory and verifies its minisign signature with
// the updater's public key. The package is returned only when it verified.
Result<ResponseBody> download_verified(const AvailableUpdate& update, const DownloadChunkCallback& on_chunk,
                                       const DownloadFinishedCallback& on_finished);

// The public key and signature of an update, read from the base64 texts of a
// public-key file and a signature file.
struct UpdateKeys {
  PublicKey key;
  Signature signature;
};
Result<UpdateKeys> decode_update_keys(std::string_view pubkey_base64, std::string_view signature_base64);

// Verifies `data` in place against the base64 texts of a public-key file and
// a signature file.
Status verify_package(std::string_view data, std::string_view pubkey_base64,
                      std::string_view signature_base64);

}  // namespace webshell::update
