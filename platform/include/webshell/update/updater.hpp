// The "updater" service: release manifests, signed update packages and the
// hand-over to the package's installer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "webshell/app.hpp"
#include "webshell/result.hpp"
#include "webshell/semver.hpp"
#include "webshell/url/url.hpp"

namespace webshell::update {

// An updater failure; never shown to the user.
using UpdateError = ShellError;

// The user-agent text of both updater requests.
inline constexpr const char* UPDATER_USER_AGENT = "Zelqa-webshell-updater/1.0";

enum class InstallMode : std::uint8_t { BasicUi, Quiet, Passive };

// The service settings "updater", as read and checked.
struct UpdaterSettings {
  std::vector<url::Url> endpoints;
  std::string pubkey;  // base64 text of a minisign public-key file
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  bool dangerous_insecure_transport_protocol = false;
};

// Reads the JSON value of the service settings. Refuses a missing endpoint
// list, an endpoint that is not a URL and, unless
// dangerousInsecureTransportProtocol is true, one whose scheme is not "https".
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& value);

// One downloadable package of a release.
struct PlatformEntry {
  url::Url url;
  std::string signature;  // base64 text of a minisign signature file
};

// What a release endpoint answers.
struct ReleaseManifest {
  std::string version_text;  // without the leading "v" characters
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 date-time
  // With "platforms": every entry by platform key; the top-level url and
  // signature are then ignored.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> single;  // without "platforms"
};

// Reads a manifest object, or an array of the six values "version", "notes",
// "pub_date", "platforms", "url", "signature" in that order.
Result<ReleaseManifest> read_release_manifest(const nlohmann::json& value);

// The platform key of this build: its operating system, "-", its arch.
const std::string& updater_platform_key();

// A newer release found by check_release, with what the download and the
// installation need.
struct AvailableUpdate {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  nlohmann::json raw_json;
  url::Url download_url;
  std::string signature;
  // From the updater:
  std::string pubkey;
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  std::string product_name;
  std::vector<std::string> start_arguments;
  std::shared_ptr<Runtime> runtime;  // clean-up and installer start
};

// The updater object of one check.
struct UpdaterHandle {
  UpdaterSettings settings;
  std::string product_name;
  Version current_version;
  std::string executable_path;
  std::vector<std::string> start_arguments;
  std::shared_ptr<Runtime> runtime;
};

// Builds an updater from the running application's service settings
// "updater" and package details.
Result<UpdaterHandle> updater_service(const ClientHandle& app);

// Asks the endpoints in order; nothing newer is an empty optional.
Result<std::optional<AvailableUpdate>> check_release(const UpdaterHandle& updater);

// Per received chunk: its length and the total length when the server gave one.
using DownloadChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using DownloadFinishedCallback = std::function<void()>;

// Downloads the package into memory, verifies its signature, writes it to a
// new private folder, runs the shell's clean-up, starts the installer and ends
// the process with exit code 0. Comes back only with an error.
Status fetch_and_install_update(const AvailableUpdate& update, const DownloadChunkCallback& on_chunk,
                                const DownloadFinishedCallback& on_finished);

// Starts the program again with its start arguments and ends this process.
[[noreturn]] void restart_app(const ClientHandle& app);

}  // namespace webshell::update
