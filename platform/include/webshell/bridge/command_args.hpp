// Reading a page command's arguments in a command dispatcher, with the error
// texts that every command of the shell gives for a bad argument.
#pragma once

#include <string>
#include <string_view>

#include "webshell/command.hpp"
#include "webshell/result.hpp"

namespace webshell::bridge {

// Reads the text argument `key`. Errors carry the full text:
// "invalid args `<key>` for command `<command>`: <reason>".
Result<std::string> read_command_arg(const CommandCall& call, std::string_view command, std::string_view key);

}  // namespace webshell::bridge
