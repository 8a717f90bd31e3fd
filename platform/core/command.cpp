#include "webshell/command.hpp"

#include "bridge_args.hpp"

namespace webshell {

// One reader for every command argument, so the page sees one form of error.
Result<std::string> read_command_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  return bridge::ArgReader(call, command).text(key);
}

void reply_ok(CommandCall& call, nlohmann::json value) {
  if (call.responder) call.responder->resolve(std::move(value));
}

void reply_err(CommandCall& call, const ShellError& error) { reply_err(call, error.message); }

void reply_err(CommandCall& call, std::string message) {
  if (call.responder) call.responder->reject(std::move(message));
}

}  // namespace webshell
