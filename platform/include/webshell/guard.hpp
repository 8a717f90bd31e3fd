// Where exceptions stop: a C or GLib callback, a thread's body and other
// places that C code calls into must never let one through. The guard runs
// such a body and turns whatever it throws into one line on standard error
// that names the place.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "webshell/app.hpp"
#include "webshell/fatal.hpp"

namespace webshell {

// The text of a caught exception: what() of a std::exception, else `otherwise`.
inline std::string exception_text(const std::exception_ptr& error,
                                  std::string_view otherwise = "unknown exception") {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return std::string(otherwise);
}

// Writes the line of an exception stopped at `where`: "<where>: <text>". A
// TaskAbort (task_fatal) names its place already and is written as it is.
inline void report_exception(std::string_view where, const std::exception_ptr& error) noexcept {
  try {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const TaskAbort& abort) {
      write_stderr(abort.what());
      return;
    } catch (...) {
    }
    write_stderr(std::string(where) + ": " + exception_text(error));
  } catch (...) {
    // Not even the line could be made (no memory): nothing more to do.
  }
}

// Runs `body` and stops every exception it throws, reporting it with
// `where`. True when the body returned normally.
template <class Body>
bool guarded(std::string_view where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    report_exception(where, std::current_exception());
    return false;
  }
}

}  // namespace webshell
