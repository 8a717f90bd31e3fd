// Constant data made at build time (tools/embed_web_files.cpp and
// tools/icon_pixels.cpp) into the build directory.
#pragma once

#include <span>
#include <string_view>

#include "perfect_hash.hpp"
#include "webshell/embedded.hpp"
#include "webshell/icon.hpp"

namespace context {

// The content-security hashes of one page alone.
struct PageHashes {
  std::string_view path;
  std::span<const webshell::SourceHash> hashes;
};

namespace generated {

// The web files, each one brotli stream, in slot order.
extern const phf::Map<webshell::EmbeddedFile> WEB_FILES;
// The hashes that hold for every page.
extern const std::span<const webshell::SourceHash> GLOBAL_HASHES;
// Hashes of single pages (none).
extern const phf::Map<PageHashes> PAGE_HASHES;

}  // namespace generated

// The default window icon: 32 x 32, RGBA rows from the top, not premultiplied,
// made from icons/32x32.png.
extern const webshell::IconImage DEFAULT_WINDOW_ICON;

}  // namespace context
