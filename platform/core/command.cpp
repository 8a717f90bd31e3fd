#include "webshell/command.hpp"

namespace webshell {

namespace {
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string_view json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point number";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::string: return "string";
    default: return "value";
  }
}
}  // namespace

Result<std::string> read_command_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.payload)) {
    std::string reason = "command ";
    reason += command;
    reason += " expected a value for key ";
    reason += key;
    reason += " but the IPC call used a bytes payload";
    return make_error(invalid_args(command, key, reason));
  }
  const auto& args = std::get<nlohmann::json>(call.payload);
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  if (!args.is_object() || it == args.end()) {
    std::string reason = "command ";
    reason += command;
    reason += " missing required key ";
    reason += key;
    return make_error(invalid_args(command, key, reason));
  }
  if (!it->is_string()) {
    std::string reason = "invalid type: ";
    reason += json_type_name(*it);
    if (it->is_primitive() && !it->is_null()) {
      reason += " `";
      reason += it->dump();
      reason += "`";
    }
    reason += ", expected a string";
    return make_error(invalid_args(command, key, reason));
  }
  return it->get<std::string>();
}

void reply_ok(CommandCall& call, nlohmann::json value) {
  if (call.responder) call.responder->resolve(std::move(value));
}

void reply_err(CommandCall& call, const ShellError& error) { reply_err(call, error.message); }

void reply_err(CommandCall& call, std::string message) {
  if (call.responder) call.responder->reject(std::move(message));
}

}  // namespace webshell
