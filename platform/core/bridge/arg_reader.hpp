// Typed reading of a service command's JSON arguments, with error texts in
// the one form pages see for every bad argument:
// "invalid args `<key>` for command `<command>`: <reason>".
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/command.hpp"
#include "webshell/result.hpp"

namespace webshell::bridge {

// The JSON type name used in "invalid type" reasons ("null", "map", ...).
std::string_view json_type_name(const nlohmann::json& value);

// "invalid type: <type>[ `<value>`], expected <expected>"
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Reads the arguments of one call of `command` (the short name, such as
// "set_title"). A raw byte payload or a missing key gives the same reasons
// as read_command_arg.
class ArgReader {
 public:
  ArgReader(const CommandCall& call, std::string_view command);

  // A required member of any JSON type.
  Result<const nlohmann::json*> value(std::string_view key) const;
  // Absent or null gives none.
  Result<const nlohmann::json*> optional_value(std::string_view key) const;

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key) const;
  Result<const nlohmann::json*> object(std::string_view key) const;

  ShellError error(std::string_view key, std::string_view reason) const;
  std::string_view command() const { return command_; }

 private:
  const CommandCall& call_;
  std::string command_;
};

}  // namespace webshell::bridge
