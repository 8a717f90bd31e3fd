// The time of the user's input that is being handled.
//
// Window managers with focus-stealing prevention (GNOME's, KDE's) let a
// program bring a window forward only with the X server time of the key press
// or click that asked for it; an older or missing time turns the request into
// a mere "demands attention". The handlers of the global keys and of the tray
// icon run inside a UserTimeScope with the time of their event, and the window
// operations that bring a window forward pass that time on.
//
// Event-loop thread only.
#pragma once

#include <cstdint>

namespace webshell::gtk {

// The X server time of the input whose handler runs now, or 0 outside one.
std::uint32_t current_user_time();

class UserTimeScope {
 public:
  explicit UserTimeScope(std::uint32_t time);
  ~UserTimeScope();
  UserTimeScope(const UserTimeScope&) = delete;
  UserTimeScope& operator=(const UserTimeScope&) = delete;

 private:
  std::uint32_t saved_;
};

}  // namespace webshell::gtk
