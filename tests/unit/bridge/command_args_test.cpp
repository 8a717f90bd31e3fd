/*
 * Checks read_command_arg for the greet command's "name" key against a table of payloads. Each
 * case gives whether reading succeeds and the exact text expected. That text is the value on
 * success and the full error message on failure, including a JSON array, a byte payload, a number
 * and null.
 */
#include "webshell/bridge/command_args.hpp"

#include <gtest/gtest.h>

#include "webshell/command.hpp"

namespace {

using namespace webshell;
using nlohmann::json;

// Builds a call named "greet" carrying either a JSON payload or a byte payload.
CommandCall call_with(std::variant<json, std::vector<std::uint8_t>> payload) {
  CommandCall call;
  call.name = "greet";
  call.payload = std::move(payload);
  return call;
}

TEST(ReadCommandArg, Cases) {
  struct Case {
    const char* what;
    std::variant<json, std::vector<std::uint8_t>> payload;
    bool ok;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"text", json{{"name", "abc"}}, true, "abc"},
      {"empty text", json{{"name", ""}}, true, ""},
      {"missing", json::object(), false,
       "invalid args `name` for command `greet`: command greet missing required key name"},
      {"not an object", json::array(), false,
       "invalid args `name` for command `greet`: command greet missing required key name"},
      {"bytes", std::vector<std::uint8_t>{1, 2}, false,
       "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC "
       "call used a bytes payload"},
      {"number", json{{"name", 5}}, false,
       "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"},
      {"null", json{{"name", nullptr}}, false,
       "invalid args `name` for command `greet`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto call = call_with(c.payload);
    auto got = bridge::read_command_arg(call, "greet", "name");
    ASSERT_EQ(got.ok(), c.ok) << c.what;
    // One expected string serves both outcomes: it is compared to the value when ok, otherwise to
    // the error message.
    EXPECT_EQ(c.ok ? got.value() : got.error().message, c.expected) << c.what;
  }
}

}  // namespace
