// The package-kind check, the ZIP entry path check and the extraction of an
// archive into a private folder.
#include <ftw.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/package.hpp"

namespace {

const std::string& scratch_parent() {
  static const std::string parent = [] {
    std::string tmpl = "/tmp/zelqa-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return parent;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace webshell::update;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)package_kind(bytes);

  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (auto parts = zip_entry_components(name)) {
    for (const auto& part : *parts) {
      // No component may step out of the folder or carry a separator.
      if (part.empty() || part == "." || part == ".." || part.find_first_of("/\\") != std::string::npos) {
        std::abort();
      }
    }
  }

  if (package_kind(bytes) == PackageKind::Zip) {
    auto folder = create_private_folder(scratch_parent(), "x-");
    if (!folder) std::abort();
    (void)extract_zip(bytes, folder->dir.get());
    (void)find_installer(folder->dir.get());
    nftw(folder->path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  return 0;
}
