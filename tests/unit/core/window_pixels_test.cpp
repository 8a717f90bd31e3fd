// Window sizes and positions become whole pixels only within range.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "webshell/config.hpp"

namespace {

using webshell::WindowDefinition;
using webshell::WindowPixels;

// Each case starts from a default WindowDefinition and changes only the fields it names, so the
// message names the field at fault. Values such as 3e9 and 1e300 lie beyond a 32-bit int, so the
// range check must be made on the double before any conversion.
TEST(WindowPixels, ValuesOutOfRangeAreRefusedBeforeConversion) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::function<void(WindowDefinition&)> set;
    std::string error;  // empty: accepted
  };
  // The last case sets each bound to its edge value and must pass: -32768 and 32767 for positions,
  // 0 for a minimum and 16384 for a maximum.
  const std::vector<Case> cases = {
      {[&](auto& d) { d.width = 1e300; }, "width: 1e+300 is out of range (1 to 16384)"},
      {[&](auto& d) { d.height = nan; }, "height: NaN is out of range (1 to 16384)"},
      {[&](auto& d) { d.width = -inf; }, "width: -Infinity is out of range (1 to 16384)"},
      {[&](auto& d) { d.x = 40000; }, "x: 40000 is out of range (-32768 to 32767)"},
      {[&](auto& d) { d.y = -1e10; }, "y: -1e+10 is out of range (-32768 to 32767)"},
      {[&](auto& d) { d.y = 3e9; }, "y: 3e+09 is out of range (-32768 to 32767)"},
      {[&](auto& d) { d.min_width = -1; }, "minWidth: -1 is out of range (0 to 16384)"},
      {[&](auto& d) { d.min_height = nan; }, "minHeight: NaN is out of range (0 to 16384)"},
      {[&](auto& d) { d.max_width = inf; }, "maxWidth: Infinity is out of range (1 to 16384)"},
      {[&](auto& d) { d.max_height = 0; }, "maxHeight: 0 is out of range (1 to 16384)"},
      {[&](auto& d) { d.x = -32768, d.y = 32767, d.min_width = 0, d.max_height = 16384; }, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    WindowDefinition def;
    cases[i].set(def);
    auto pixels = webshell::window_pixels(def);
    if (cases[i].error.empty()) {
      EXPECT_TRUE(pixels) << i << ": " << pixels.error().message;
    } else {
      ASSERT_FALSE(pixels) << i;
      EXPECT_EQ(pixels.error().message, cases[i].error) << i;
    }
  }
}

// Width and height round to nearest: 800.5 becomes 801 and 599.4 becomes 599. Positions and limits
// drop the fraction toward zero: -10.9 becomes -10, 20.9 becomes 20 and 300.7 becomes 300.
TEST(WindowPixels, SizesRoundAndPositionsAndLimitsTruncate) {
  WindowDefinition def;
  def.width = 800.5;
  def.height = 599.4;
  def.x = -10.9;
  def.y = 20.9;
  def.min_width = 300.7;
  def.max_width = 1000.2;
  auto pixels = webshell::window_pixels(def);
  ASSERT_TRUE(pixels) << pixels.error().message;
  EXPECT_EQ(pixels->width, 801);
  EXPECT_EQ(pixels->height, 599);
  EXPECT_EQ(pixels->x, -10);
  EXPECT_EQ(pixels->y, 20);
  EXPECT_EQ(pixels->min_width, 300);
  // Limits left unset stay absent instead of becoming 0.
  EXPECT_EQ(pixels->min_height, std::nullopt);
  EXPECT_EQ(pixels->max_width, 1000);
  EXPECT_EQ(pixels->max_height, std::nullopt);
}

}  // namespace
