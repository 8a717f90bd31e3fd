#pragma once

#include <cstdint>
#include <span>

namespace webshell {

// An RGBA picture: rows top to bottom, 4 bytes a pixel (R, G, B, A), alpha not
// premultiplied. The pixels are referred to, never owned.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

}  // namespace webshell
