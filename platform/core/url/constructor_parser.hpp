// The URL Pattern constructor-string parser: splits a pattern such as
// "https://*.example.com/app/*" into its components, each still a pattern
// string.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "pattern_component.hpp"
#include "webshell/result.hpp"

namespace webshell::url {

struct ConstructorString {
  // The pattern string of each component the text gives.
  std::array<std::optional<std::string>, kComponentCount> components;
  bool protocol_is_special = false;  // the protocol matches a special scheme
};

Result<ConstructorString> parse_constructor_string(std::string_view input);

}  // namespace webshell::url
