// Assembly of the shell, the hand-over from a second launch and the
// program's own page command.
#pragma once

#include <string>
#include <vector>

#include "webshell/app.hpp"
#include "webshell/command.hpp"

namespace client {

// Registers the services and hooks, builds the application context on a
// thread of its own and runs the shell's event loop. Does not return: the
// shell ends the process, and a failure before the loop is fatal.
void run();

// A later launch handed over: bring "main" back to the front.
void on_second_instance(const webshell::ClientHandle& handle, std::vector<std::string> args, std::string cwd);

// The program's own page commands ("greet"); true when the call was answered.
bool dispatch_command(webshell::CommandCall& call);

}  // namespace client
