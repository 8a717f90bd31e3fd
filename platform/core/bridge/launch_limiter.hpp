// How much a page may start through the desktop's URL opener. Each web view
// has a token bucket (a short burst, then a steady rate) and a bound on its
// launches that are still running; all pages together have a bound on
// running launches too. The client's own launches (the tray's) never pass
// through here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

#include "webshell/app.hpp"
#include "webshell/result.hpp"

namespace webshell::bridge {

struct LaunchLimits {
  // A person's quick clicks pass: this many at once, then `per_second`.
  double burst = 5;
  double per_second = 1;
  std::size_t running_per_view = 4;
  std::size_t running_total = 8;
};

class LaunchLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Limits = LaunchLimits;

  explicit LaunchLimiter(Limits limits = {}, Clock clock = &std::chrono::steady_clock::now);

  // Takes one launch for `view`, counted as running until finished(view);
  // a refusal (with the text the page sees) takes nothing.
  Status begin(WindowId view);
  void finished(WindowId view);

  // Views with state kept (for tests): a view is forgotten once its bucket
  // is full again and none of its launches runs.
  std::size_t views_kept() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct View {
    double tokens = 0;
    TimePoint refilled;
    std::size_t running = 0;
  };

  void refill(View& view, TimePoint now) const;  // lock held
  void forget_idle(TimePoint now);               // lock held

  const Limits limits_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::map<WindowId, View> views_;
  std::size_t running_ = 0;
};

}  // namespace webshell::bridge
