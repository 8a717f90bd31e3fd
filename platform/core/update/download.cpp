// The download of an update package into memory, verified before anyone
// sees it.
#include "download.hpp"

#include "http_client.hpp"
#include "minisign.hpp"

namespace webshell::update {

Result<ResponseBody> download_verified(const AvailableUpdate& update, const DownloadChunkCallback& on_chunk,
                                       const DownloadFinishedCallback& on_finished) {
  // Read ahead so that a prehashed signature's digest is taken while the
  // data streams in; unusable texts are reported after the download, where
  // the check takes place.
  auto keys = decode_update_keys(update.pubkey, update.signature);
  std::optional<StreamingDigest> digest;
  if (keys && keys->signature.prehashed) digest.emplace();

  HttpRequest request;
  request.url = update.download_url.href();
  request.accept = "application/octet-stream";
  request.user_agent = UPDATER_USER_AGENT;
  // The package is checked by its signature, whatever carried it.
  request.allow_plain_http = true;
  request.success_body_only = true;
  request.reserve_body = true;
  request.on_chunk = on_chunk;
  if (digest) request.on_data = [&digest](std::span<const std::uint8_t> piece) { digest->update(piece); };
  HttpResponse response = http_get(request);
  if (!response.transfer) {
    return make_error("download of " + request.url + " failed: " + response.transfer.error().message);
  }
  if (on_finished) on_finished();

  if (!keys) return keys.error();
  RETURN_IF_ERROR(digest ? verify_digest_signature(keys->key, keys->signature, digest->finish())
                         : verify_signature(keys->key, keys->signature, response.body.bytes()));
  return std::move(response.body);
}

}  // namespace webshell::update
