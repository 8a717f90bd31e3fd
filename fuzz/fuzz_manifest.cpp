// The release manifest and updater settings readers on any JSON, and the
// date and URL-template helpers on any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "update/manifest.hpp"
#include "webshell/update/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)webshell::update::is_rfc3339_date_time(text);
  const std::string encoded = webshell::update::encode_version_for_url(text);
  for (char c : encoded) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || c == '+') std::abort();
  }

  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  if (auto manifest = webshell::update::read_release_manifest(value)) {
    // A usable manifest always names a package.
    if (!manifest->platforms && !manifest->single) std::abort();
    if (!manifest->version_text.empty() && manifest->version_text.front() == 'v') std::abort();
  }
  (void)webshell::update::read_updater_settings(value);
  return 0;
}
