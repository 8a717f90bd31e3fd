// The updater's operations: settings from the running application, the
// manifest request, the download with its signature check, and the hand-over
// to the installer.
#include "webshell/update/updater.hpp"

#include <span>

#include "download.hpp"
#include "http_client.hpp"
#include "manifest.hpp"
#include "package.hpp"
#include "webshell/context.hpp"
#include "webshell/runtime.hpp"

namespace webshell::update {

// Builds the handle from the running application's shared runtime: the "updater" entry of the
// plugin settings becomes UpdaterSettings, and the package name, version, executable path and
// start arguments come from the runtime. A missing or unreadable entry fails.
Result<UpdaterHandle> updater_service(const ClientHandle& app) {
  const auto& runtime = app.shared_runtime();
  const AppContext& context = runtime->context();
  auto entry = context.config.plugins.find("updater");
  if (entry == context.config.plugins.end()) return make_error("the updater has no settings");
  ASSIGN_OR_RETURN(UpdaterSettings settings, read_updater_settings(nlohmann::json(entry->second)));

  std::string executable = runtime->executable_path();
  // An empty path, or a bare name without any "/", is refused.
  const std::size_t slash = executable.rfind('/');
  if (executable.empty() || slash == std::string::npos) {
    return make_error("the running program's path cannot be determined");
  }
  return UpdaterHandle{std::move(settings),   context.package.name,       context.package.version,
                       std::move(executable), runtime->start_arguments(), runtime};
}

// Tries the endpoints in order and stops at the first usable manifest. An answer of 204, or a
// manifest version not greater than the current one, gives an empty optional.
Result<std::optional<AvailableUpdate>> check_release(const UpdaterHandle& updater) {
  const std::string current = updater.current_version.to_string();
  std::optional<std::string> last_error;
  std::optional<ReleaseManifest> manifest;
  nlohmann::json raw;

  for (const url::Url& endpoint : updater.settings.endpoints) {
    // A failure to build the request URL ends the whole check and skips the remaining endpoints.
    ASSIGN_OR_RETURN(const url::Url url, endpoint_request_url(endpoint, current, TARGET, ARCH));

    HttpRequest request;
    request.url = url.href();
    request.accept = "application/json";
    request.user_agent = UPDATER_USER_AGENT;
    request.allow_plain_http = updater.settings.dangerous_insecure_transport_protocol;
    HttpResponse response = http_get(request);

    if (!response.transfer) {
      const std::string& why = response.transfer.error().message;
      // The status of a 2xx answer arrived but its body could not be read.
      if (is_http_success(response.status)) return make_error("cannot read the manifest: " + why);
      last_error = "request to " + request.url + " failed: " + why;
      continue;
    }
    // With all endpoints answering, say, 404 and no transport errors, last_error stays empty and
    // the "no release manifest" error below is reported.
    if (!is_http_success(response.status)) continue;  // the last error stays as it was
    // 204 means no update and ends the check without asking later endpoints.
    if (response.status == 204) return std::optional<AvailableUpdate>{};

    // Parsing without exceptions yields a discarded value on bad input. Text that is not JSON is
    // fatal, whereas JSON that read_release_manifest refuses only moves on to the next endpoint.
    nlohmann::json body = nlohmann::json::parse(response.body.view(), nullptr, false);
    if (body.is_discarded()) return make_error("the manifest from " + request.url + " is not JSON");
    auto read = read_release_manifest(body);
    if (!read) {
      last_error = "unusable manifest from " + request.url + ": " + read.error().message;
      continue;
    }
    manifest = std::move(*read);
    raw = std::move(body);
    // A success drops errors from earlier endpoints so they are not reported.
    last_error.reset();
    break;
  }
  if (last_error) return make_error(*last_error);
  if (!manifest) return make_error("no release manifest could be fetched from any endpoint");

  // An equal or older version is no update: current 1.2.0 against manifest 1.2.0 gives an empty
  // optional.
  if (compare_versions(manifest->version, updater.current_version) != std::strong_ordering::greater) {
    return std::optional<AvailableUpdate>{};
  }

  const PlatformEntry* entry = nullptr;
  // A manifest with per-platform entries must have one for this platform; a missing key fails.
  // Without such entries, the single entry is used.
  if (manifest->platforms) {
    auto it = manifest->platforms->find(updater_platform_key());
    if (it == manifest->platforms->end()) {
      return make_error("the manifest has no package for the platform " + updater_platform_key());
    }
    entry = &it->second;
  } else {
    entry = &*manifest->single;
  }

  // The update copies the settings, product data and runtime so the install step needs nothing
  // else.
  AvailableUpdate update;
  update.current_version = current;
  update.version = manifest->version_text;
  update.date = manifest->pub_date;
  update.notes = manifest->notes;
  update.raw_json = std::move(raw);
  update.download_url = entry->url;
  update.signature = entry->signature;
  update.pubkey = updater.settings.pubkey;
  update.install_mode = updater.settings.install_mode;
  update.installer_args = updater.settings.installer_args;
  update.product_name = updater.product_name;
  update.start_arguments = updater.start_arguments;
  update.runtime = updater.runtime;
  return std::optional<AvailableUpdate>(std::move(update));
}

Status fetch_and_install_update(const AvailableUpdate& update, const DownloadChunkCallback& on_chunk,
                                const DownloadFinishedCallback& on_finished) {
  // Without a runtime there is nothing to clean up or launch from, so this fails before any
  // download.
  if (!update.runtime) return make_error("the update has no application to hand over from");
  ASSIGN_OR_RETURN(const ResponseBody package, download_verified(update, on_chunk, on_finished));

  // request.package only views the downloaded bytes, so package must stay alive until the
  // installer has been written.
  InstallRequest request;
  request.package = package.bytes();
  request.product_name = update.product_name;
  request.version = update.version;
  request.mode = update.install_mode;
  request.start_arguments = update.start_arguments;
  request.installer_args = update.installer_args;
  // Every failure up to here returns with the application still running; the shutdown below starts
  // only after the installer is in place.
  ASSIGN_OR_RETURN(const InstallCommand command, prepare_installation(request));

  // Cleanup runs before the installer is launched, and the process then ends with exit status 0.
  update.runtime->cleanup();
  // Whether the installer could be started is not known to the caller: the
  // program ends either way and the installer carries on alone.
  (void)update.runtime->launch_process(command.program, command.args);
  exit_process(0);
}

// Restarts by cleaning up, launching the same executable with the same start arguments and ending
// the process; as with the installer, the launch result is ignored.
void restart_app(const ClientHandle& app) {
  Runtime& runtime = app.runtime();
  runtime.cleanup();
  (void)runtime.launch_process(runtime.executable_path(), runtime.start_arguments());
  exit_process(0);
}

}  // namespace webshell::update
