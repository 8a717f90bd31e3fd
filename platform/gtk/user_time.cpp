#include "user_time.hpp"

namespace webshell::gtk {

namespace {
std::uint32_t user_time = 0;
}  // namespace

std::uint32_t current_user_time() { return user_time; }

// Scopes nest (a handler may run a nested loop that handles further input);
// each puts back the time it found.
UserTimeScope::UserTimeScope(std::uint32_t time) : saved_(user_time) { user_time = time; }
UserTimeScope::~UserTimeScope() { user_time = saved_; }

}  // namespace webshell::gtk
