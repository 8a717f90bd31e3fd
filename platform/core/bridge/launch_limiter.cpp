/*
 * Rations the launches that pages start, per window, with a token bucket plus counts of launches
 * still running, per window and in total. begin() reads the clock before taking the lock. It then
 * drops idle windows, gives an unseen window a full bucket and refills the bucket by the elapsed
 * time. It checks the per-window running bound, the total running bound and the tokens, in that
 * order. Only when all three pass does it take a token and count the launch. Each successful
 * begin() must be matched by finished() with the same id to release its running counts.
 */
#include "launch_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace webshell::bridge {

namespace {

// Floors before printing, so a burst of 5.9 reads as "5".
std::string count_text(double n) { return std::to_string(static_cast<long long>(std::floor(n))); }

std::string rate_text(double per_second) {
  // Exactly 1 gets its own wording; any other rate is floored, so 2.5 reads "2 a second".
  if (per_second == 1) return "one a second";
  return count_text(per_second) + " a second";
}

}  // namespace

LaunchLimiter::LaunchLimiter(Limits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

void LaunchLimiter::refill(View& view, TimePoint now) const {
  // Tokens grow by elapsed seconds times the rate, capped at the burst: with burst 5 and rate 1,
  // 2.5 tokens become 4.0 after 1.5 s. A clock that has not moved adds nothing.
  const std::chrono::duration<double> elapsed = now - view.refilled;
  if (elapsed.count() > 0)
    view.tokens = std::min(limits_.burst, view.tokens + elapsed.count() * limits_.per_second);
  view.refilled = now;
}

// A window is erased only when nothing of it runs and its refilled bucket is full, so it would be
// recreated exactly as it was. This runs on every begin() and walks every kept window.
void LaunchLimiter::forget_idle(TimePoint now) {
  for (auto it = views_.begin(); it != views_.end();) {
    View& view = it->second;
    bool idle = view.running == 0;
    if (idle) refill(view, now);
    if (idle && view.tokens >= limits_.burst) {
      it = views_.erase(it);
    } else {
      ++it;
    }
  }
}

Status LaunchLimiter::begin(WindowId id) {
  const TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  forget_idle(now);
  // Only an unseen id gets a new View, which starts full so a first burst passes.
  auto [it, fresh] = views_.try_emplace(id);
  View& view = it->second;
  if (fresh) {
    view.tokens = limits_.burst;
    view.refilled = now;
  }
  refill(view, now);
  // All refusals come before anything is taken, so a refused call leaves tokens and counts
  // unchanged.
  if (view.running >= limits_.running_per_view) {
    return make_error("Too many links still opening from this window: at most " +
                      std::to_string(limits_.running_per_view) + " at a time");
  }
  if (running_ >= limits_.running_total) {
    return make_error("Too many links still opening: at most " + std::to_string(limits_.running_total) +
                      " at a time from all windows");
  }
  // Tokens can be fractional, so 0.6 refuses. With the defaults, six launches at the same instant
  // pass five times and refuse the sixth.
  if (view.tokens < 1) {
    return make_error("Too many links opened from this window: at most " + count_text(limits_.burst) +
                      " at once, then " + rate_text(limits_.per_second));
  }
  view.tokens -= 1;
  ++view.running;
  ++running_;
  return {};
}

void LaunchLimiter::finished(WindowId id) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(id);
  // An unknown id or a window with nothing running is ignored, so an unmatched or repeated call
  // cannot wrap either count below zero.
  if (it == views_.end() || it->second.running == 0) return;
  --it->second.running;
  --running_;
}

std::size_t LaunchLimiter::views_kept() const {
  std::lock_guard lock(mutex_);
  return views_.size();
}

}  // namespace webshell::bridge
