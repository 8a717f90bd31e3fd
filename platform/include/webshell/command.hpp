// Page-to-native calls as the command bridge hands them on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/result.hpp"

namespace webshell {

// Answers a call exactly once; later answers are dropped.
class CommandResponder {
 public:
  virtual ~CommandResponder() = default;
  virtual void resolve(nlohmann::json value) = 0;
  virtual void reject(std::string message) = 0;
};

struct CommandCall {
  std::string name;
  // JSON arguments (an object), or a raw byte payload.
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload;
  std::shared_ptr<CommandResponder> responder;
  // The calling web view's and window's labels.
  std::string window_label;
  std::string webview_label;
};

void reply_ok(CommandCall& call, nlohmann::json value);
void reply_err(CommandCall& call, const ShellError& error);
void reply_err(CommandCall& call, std::string message);

}  // namespace webshell
