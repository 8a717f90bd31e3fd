// Backend-facing: the command bridge between a page's API object and the
// native side. A backend's transport hands every page-to-native message to
// CommandBridge::handle with what it knows of the calling page, and gives it a
// sink that carries the reply text back into that page.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "webshell/app.hpp"
#include "webshell/url.hpp"

namespace webshell {

struct PageMessage {
  WindowId window = 0;
  std::string window_label;
  std::string webview_label;
  bool local = false;           // the top-level page is on the shell's local origin
  std::optional<Url> page_url;  // the top-level page's URL
  std::string body;             // the JSON text that the page-side API sent
};

// Carries one reply text (JSON) back to the calling page. Called exactly once.
using ReplySink = std::function<void(std::string reply_json)>;

class CommandBridge {
 public:
  CommandBridge(std::shared_ptr<Runtime> runtime, CommandDispatcher dispatcher);
  ~CommandBridge();

  // Parses, admits and dispatches one message on the event-loop thread. Every
  // message is answered exactly once, bad input with an error reply.
  void handle(PageMessage message, ReplySink reply);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace webshell
