// The budget of URL-opener launches that pages have: per window a short
// burst then one a second, a few running at a time, and a bound for all
// windows together.
#include "bridge/launch_limiter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using webshell::bridge::LaunchLimiter;
using Clock = std::chrono::steady_clock;

const std::string kStillOpening = "Too many links still opening from this window: at most 4 at a time";
const std::string kTooFast = "Too many links opened from this window: at most 5 at once, then one a second";
const std::string kAllWindows = "Too many links still opening: at most 8 at a time from all windows";

struct Step {
  int at_ms;
  webshell::WindowId view;
  enum Action { Begin, End } action;
  int times;
  std::string refusal;  // for Begin: empty when every one passes
};

TEST(LaunchLimiter, BurstRateAndRunningLaunches) {
  Clock::time_point now{};
  LaunchLimiter limiter({}, [&now] { return now; });
  const std::vector<Step> steps = {
      // A person's few quick clicks pass; a fifth while four still run does not.
      {0, 1, Step::Begin, 4, ""},
      {0, 1, Step::Begin, 1, kStillOpening},
      {0, 1, Step::End, 4, ""},
      // The refusal took nothing: one launch of the burst is left.
      {0, 1, Step::Begin, 1, ""},
      {0, 1, Step::End, 1, ""},
      {0, 1, Step::Begin, 1, kTooFast},
      {500, 1, Step::Begin, 1, kTooFast},
      // Then one a second.
      {1000, 1, Step::Begin, 1, ""},
      {1000, 1, Step::End, 1, ""},
      {1500, 1, Step::Begin, 1, kTooFast},
      // Other windows have budgets of their own, but all windows together
      // have at most eight launches running.
      {1500, 2, Step::Begin, 4, ""},
      {1500, 3, Step::Begin, 4, ""},
      {1500, 4, Step::Begin, 1, kAllWindows},
      {1500, 2, Step::End, 1, ""},
      {1500, 4, Step::Begin, 1, ""},
      {1500, 4, Step::Begin, 1, kAllWindows},
      // A quiet window gets its whole burst back.
      {2000, 2, Step::End, 3, ""},
      {2000, 3, Step::End, 4, ""},
      {2000, 4, Step::End, 1, ""},
      {10000, 1, Step::Begin, 4, ""},
      {10000, 1, Step::End, 4, ""},
      {10000, 1, Step::Begin, 1, ""},
      {10000, 1, Step::Begin, 1, kTooFast},
      {10000, 1, Step::End, 1, ""},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    now = Clock::time_point{} + std::chrono::milliseconds(step.at_ms);
    for (int n = 0; n < step.times; ++n) {
      if (step.action == Step::End) {
        limiter.finished(step.view);
        continue;
      }
      auto begun = limiter.begin(step.view);
      if (step.refusal.empty()) {
        EXPECT_TRUE(begun) << "step " << i << ": " << begun.error().message;
      } else {
        ASSERT_FALSE(begun) << "step " << i;
        EXPECT_EQ(begun.error().message, step.refusal) << "step " << i;
      }
    }
  }
}

TEST(LaunchLimiter, ForgetsQuietWindowsAndIgnoresStrayEnds) {
  Clock::time_point now{};
  LaunchLimiter limiter({}, [&now] { return now; });
  // An end of a launch that was never begun (a window the limiter does not
  // know, or one more than it began) changes nothing.
  limiter.finished(7);
  for (webshell::WindowId view = 1; view <= 100; ++view) {
    ASSERT_TRUE(limiter.begin(view));
    limiter.finished(view);
    limiter.finished(view);
  }
  EXPECT_EQ(limiter.views_kept(), 100u);
  // Five seconds refill a burst of five: every window is forgotten.
  now += std::chrono::seconds(5);
  ASSERT_TRUE(limiter.begin(1));
  EXPECT_EQ(limiter.views_kept(), 1u);
  for (int n = 0; n < 4; ++n) ASSERT_TRUE(limiter.begin(2));
  EXPECT_EQ(limiter.begin(2).error().message, kStillOpening);
}

}  // namespace
