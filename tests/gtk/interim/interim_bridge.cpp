// Stand-in command bridge: answers every message with an echo (see README.md).
#include <nlohmann/json.hpp>

#include "webshell/bridge.hpp"

namespace webshell {

struct CommandBridge::State {};

CommandBridge::CommandBridge(std::shared_ptr<Runtime>, CommandDispatcher)
    : state_(std::make_unique<State>()) {}
CommandBridge::~CommandBridge() = default;

// Answers at once with one JSON object holding the window and webview labels, the local flag, the
// page URL (empty text when there is none) and the message body, so each message gets exactly one
// reply.
void CommandBridge::handle(PageMessage message, ReplySink reply) {
  nlohmann::json echo{{"window", message.window_label},
                      {"webview", message.webview_label},
                      {"local", message.local},
                      {"url", message.page_url ? message.page_url->href() : ""},
                      {"body", message.body}};
  reply(echo.dump());
}

}  // namespace webshell
