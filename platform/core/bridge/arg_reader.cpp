/*
 * Reads the arguments of a service command out of a call's JSON payload and turns every failure
 * into the one "invalid args" text. `value` and `optional_value` find a member, and the typed
 * readers build on them by checking the JSON type and forming a `type_mismatch` reason. `error`
 * wraps each reason with the command name and key through `invalid_args`. `read_command_arg` is
 * the shortcut a dispatcher uses for a single string argument.
 */
#include "arg_reader.hpp"

#include <limits>

#include "webshell/bridge/command_args.hpp"

namespace webshell::bridge {

// Signed and unsigned integers share the name "integer", so a page never sees the difference; any
// other type (for example binary) falls to "value".
std::string_view json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer";
    case nlohmann::json::value_t::number_float:
      return "floating point number";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::string:
      return "string";
    default:
      return "value";
  }
}

// Only booleans, numbers and strings quote their value. Example: the number 5 where "a string" is
// wanted gives "invalid type: integer `5`, expected a string". The replace handler keeps dump from
// throwing on a string that is not valid UTF-8.
std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
  std::string reason = "invalid type: ";
  reason += json_type_name(value);
  if (value.is_primitive() && !value.is_null()) {
    reason += " `";
    reason += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    reason += "`";
  }
  reason += ", expected ";
  reason += expected;
  return reason;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

// `call_` is held by reference, so the reader must not outlive the call; the command name is
// copied.
ArgReader::ArgReader(const CommandCall& call, std::string_view command) : call_(call), command_(command) {}

ShellError ArgReader::error(std::string_view key, std::string_view reason) const {
  return make_error(invalid_args(command_, key, reason));
}

// A byte payload is an error even for an optional key. A JSON payload that is not an object, such
// as an array, counts as having no arguments, and a member set to null counts as absent.
Result<const nlohmann::json*> ArgReader::optional_value(std::string_view key) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(call_.payload)) {
    return error(key, "command " + command_ + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
  }
  const auto& args = std::get<nlohmann::json>(call_.payload);
  if (!args.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

// A byte payload goes through `optional_value` only to reuse its "bytes payload" reason. Unlike
// the optional form, a member that is present but null is returned here, so a typed reader then
// reports "invalid type: null".
Result<const nlohmann::json*> ArgReader::value(std::string_view key) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(call_.payload)) return optional_value(key);
  const auto& args = std::get<nlohmann::json>(call_.payload);
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return error(key, "command " + command_ + " missing required key " + std::string(key));
  }
  return &*it;
}

Result<std::string> ArgReader::text(std::string_view key) const {
  ASSIGN_OR_RETURN(const nlohmann::json* v, value(key));
  if (!v->is_string()) return error(key, type_mismatch(*v, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  ASSIGN_OR_RETURN(const nlohmann::json* v, optional_value(key));
  if (v == nullptr) return std::optional<std::string>{};
  if (!v->is_string()) return error(key, type_mismatch(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

// Integers are accepted too and converted to double, so integers beyond 2^53 may lose precision.
Result<double> ArgReader::number(std::string_view key) const {
  ASSIGN_OR_RETURN(const nlohmann::json* v, value(key));
  if (!v->is_number()) return error(key, type_mismatch(*v, "a number"));
  return v->get<double>();
}

// `is_number_integer` holds for both signed and unsigned values. An unsigned value above
// INT64_MAX, such as 9223372036854775808, is refused as out of range, while a float such as 1.0 is
// refused as "floating point number".
Result<std::int64_t> ArgReader::integer(std::string_view key) const {
  ASSIGN_OR_RETURN(const nlohmann::json* v, value(key));
  if (v->is_number_integer()) {
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return error(key, "integer out of range");
    }
    return v->get<std::int64_t>();
  }
  return error(key, type_mismatch(*v, "an integer"));
}

// The pointer points into the call's payload and stays valid only as long as the call does.
Result<const nlohmann::json*> ArgReader::object(std::string_view key) const {
  ASSIGN_OR_RETURN(const nlohmann::json* v, value(key));
  if (!v->is_object()) return error(key, type_mismatch(*v, "a map"));
  return v;
}

// One reader for every command argument, so the page sees one form of error.
Result<std::string> read_command_arg(const CommandCall& call, std::string_view command,
                                     std::string_view key) {
  // A reader is made for this one read; `command` appears in every error text.
  return ArgReader(call, command).text(key);
}

}  // namespace webshell::bridge
