/*
 * Ends on errors that cannot be recovered, adding the caller's file and line to the message: fatal
 * prints it and exits with status 101, while task_fatal throws it as a TaskAbort.
 */
#include "webshell/fatal.hpp"

#include <string>

#include "webshell/app.hpp"

namespace webshell {

namespace {
std::string with_location(std::string_view message, const SourceLocation& where) {
  std::string text(message);
  text += " at ";
  text += where.file_name();
  text += ':';
  text += std::to_string(where.line());
  return text;
}
}  // namespace

void fatal(std::string_view message, SourceLocation where) {
  write_stderr(with_location(message, where));
  exit_process(101);
}

void task_fatal(std::string_view message, SourceLocation where) {
  throw TaskAbort(with_location(message, where));
}

}  // namespace webshell
