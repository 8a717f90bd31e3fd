// Backend-facing: the command bridge between a page's API object and the
// native side. A backend's transport hands every page-to-native message to
// CommandBridge::handle with what it knows of the calling page, and gives it a
// sink that carries the reply text back into that page.
//
// Transport contract between a backend and the page-side API scripts:
// - Before the page-side API scripts, in the top frame only and at document
//   start, the backend defines a frozen, non-writable, non-configurable
//   global `window.__WEBSHELL_TRANSPORT__` with
//     windowLabel, webviewLabel   the labels of the page's window and web view
//     post(bodyText) -> Promise<string>
//   `post` carries one message body (a JSON text made by the page-side API)
//   to the native side and resolves with the reply text (a JSON text made by
//   the bridge). The backend authenticates what reaches it (a per-web-view
//   secret that only the top frame's transport knows), so frames of other
//   origins cannot call the bridge in the name of the page.
// - The body and reply formats belong to the bridge and the page-side API
//   (both in platform/core); the backend carries them unchanged.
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

// Carries one reply text (JSON) back to the calling page. Called exactly once:
// during handle() for every command of the shell, or later (possibly on
// another thread) when the client's dispatcher keeps a call to answer it.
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
