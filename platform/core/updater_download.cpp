// The download of an update package into memory, verified before anyone
// sees it.
#include "http_client.hpp"
#include "updater_download.hpp"

namespace webshell::update {

Result<std::string> download_verified(const AvailableUpdate& update, const DownloadChunkCallback& on_chunk,
                                      const DownloadFinishedCallback& on_finished) {
  http::Request request;
  request.url = update.download_url.href();
  request.accept = "application/octet-stream";
  request.user_agent = UPDATER_USER_AGENT;
  // The package is checked by its signature, whatever carried it.
  request.allow_plain_http = true;
  request.success_body_only = true;
  request.reserve_body = true;
  request.on_chunk = on_chunk;
  http::Response response = http::get(request);
  if (!response.ok()) return make_error("download of " + request.url + " failed: " + response.error);
  if (on_finished) on_finished();

  if (auto st = verify_package(response.body, update.pubkey, update.signature); !st) return st.error();
  return std::move(response.body);
}

}  // namespace webshell::update
