// Fatal errors: one message with its source location on standard error.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <version>
#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace webshell {

#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
// clang 14 with libstdc++ 12 (the fuzzing build) has no std::source_location;
// its builtins give the same two facts.
struct SourceLocation {
  const char* file = "";
  unsigned line_number = 0;
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) noexcept {
    return SourceLocation{file, line};
  }
  constexpr const char* file_name() const noexcept { return file; }
  constexpr unsigned line() const noexcept { return line_number; }
};
#endif

// Start-up failure: writes "<message> at <file>:<line>" to standard error and
// ends the process with exit code 101. Runs no clean-up.
[[noreturn]] void fatal(std::string_view message, SourceLocation where = SourceLocation::current());

// Thrown by task_fatal; the task runtime and spawn_thread catch it, write its
// text to standard error and end only that task or thread.
class TaskAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fatal error inside a task or a worker thread: ends only that task.
[[noreturn]] void task_fatal(std::string_view message, SourceLocation where = SourceLocation::current());

}  // namespace webshell
