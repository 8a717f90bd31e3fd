/*
 * Turns a window definition's sizes and positions, held as doubles, into whole pixels, checking
 * each against its range and returning the first option out of range as an error naming it. Width
 * and height are required, lie in 1 to 16384 and are rounded; x, y and the minimum and maximum
 * sizes are checked only when present and truncated.
 */
#include <cmath>
#include <cstdio>
#include <string>

#include "webshell/config.hpp"

namespace webshell {

namespace {

constexpr double kMaxSize = 16384;
constexpr double kMinPosition = -32768;
constexpr double kMaxPosition = 32767;

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  // printf would write these as "nan" or "inf".
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The bounds are whole numbers, so they print without a fraction: "16384", not "16384.000000".
std::string bound_text(double value) { return std::to_string(static_cast<long long>(value)); }

// `value` when it lies within [low, high]; a NaN fails every comparison.
Result<double> in_range(const char* option, double value, double low, double high) {
  if (value >= low && value <= high) return value;
  return make_error(std::string(option) + ": " + number_text(value) + " is out of range (" + bound_text(low) +
                    " to " + bound_text(high) + ")");
}

}  // namespace

Result<WindowPixels> window_pixels(const WindowDefinition& def) {
  WindowPixels pixels;
  struct Size {
    const char* option;
    double value;
    int* out;
  };
  for (auto [option, value, out] :
       {Size{"width", def.width, &pixels.width}, Size{"height", def.height, &pixels.height}}) {
    // lround rounds halves away from zero: 100.5 becomes 101.
    ASSIGN_OR_RETURN(const double checked, in_range(option, value, 1, kMaxSize));
    *out = static_cast<int>(std::lround(checked));
  }
  struct Optional {
    const char* option;
    const std::optional<double>& value;
    std::optional<int>& out;
    double low, high;
  };
  for (const auto& [option, value, out, low, high] : {
           Optional{"x", def.x, pixels.x, kMinPosition, kMaxPosition},
           Optional{"y", def.y, pixels.y, kMinPosition, kMaxPosition},
           Optional{"minWidth", def.min_width, pixels.min_width, 0, kMaxSize},
           Optional{"minHeight", def.min_height, pixels.min_height, 0, kMaxSize},
           Optional{"maxWidth", def.max_width, pixels.max_width, 1, kMaxSize},
           Optional{"maxHeight", def.max_height, pixels.max_height, 1, kMaxSize},
       }) {
    if (!value) continue;
    ASSIGN_OR_RETURN(const double checked, in_range(option, *value, low, high));
    // The cast truncates toward zero: 10.9 becomes 10, -0.5 becomes 0.
    out = static_cast<int>(checked);
  }
  return pixels;
}

}  // namespace webshell
