// Starting another program: the backends' launcher (the updater's installer,
// a restart).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "webshell/result.hpp"

namespace webshell {

// Starts argv[0] (looked up in PATH when it holds no "/") with the other
// items as its arguments, without a shell and without waiting for it. The
// program gets this process's standard streams and environment, no other
// open descriptor, an empty signal mask and every signal at its default. It
// is reaped when it ends.
//
// Fails, with the system's reason, when the file cannot be started: missing,
// not allowed, or in no format that the system can execute (a Windows
// program, a script without "#!"). Such a file is never handed to /bin/sh
// instead, as execvp() and GLib's spawning do.
Status start_program(const std::vector<std::string>& argv);

// The same start, for a caller that reaps the program itself (a child watch):
// its process id. With `null_input`, standard input is /dev/null instead of
// this process's.
Result<pid_t> spawn_program(const std::vector<std::string>& argv, bool null_input);

}  // namespace webshell
