// Fatal errors: one message with its source location on standard error.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace webshell {

// Start-up failure: writes "<message> at <file>:<line>" to standard error and
// ends the process with exit code 101. Runs no clean-up.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Thrown by task_fatal; the task runtime and spawn_thread catch it, write its
// text to standard error and end only that task or thread.
class TaskAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fatal error inside a task or a worker thread: ends only that task.
[[noreturn]] void task_fatal(std::string_view message,
                             std::source_location where = std::source_location::current());

}  // namespace webshell
