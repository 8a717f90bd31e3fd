/*
 * Answers a command call through its responder, resolving with a JSON value or rejecting with a
 * message; a call without a responder gets no reply.
 */
#include "webshell/command.hpp"

namespace webshell {

void reply_ok(CommandCall& call, nlohmann::json value) {
  if (call.responder) call.responder->resolve(std::move(value));
}

void reply_err(CommandCall& call, const ShellError& error) { reply_err(call, error.message); }

void reply_err(CommandCall& call, std::string message) {
  if (call.responder) call.responder->reject(std::move(message));
}

}  // namespace webshell
