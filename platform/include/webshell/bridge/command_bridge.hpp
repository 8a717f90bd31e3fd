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
//   the bridge). The backend authenticates what reaches it (a secret that
//   only the top frame's transport of one document knows, renewed for every
//   document), so frames of other origins, and documents that the web view
//   has left, cannot call the bridge in the name of the page.
//   `document` is that document's id (a number, public): the native side
//   puts it into what it evaluates for the document (event deliveries), and
//   the page acts on such a script only when it names its own document.
// - Every message is admitted by the document that sent it: its URL as the
//   web view committed it, never the web view's address at the time the
//   message arrives.
// - The body and reply formats belong to the bridge and the page-side API
//   (both in platform/core); the backend carries them unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "webshell/app.hpp"
#include "webshell/url/url.hpp"

namespace webshell::bridge {

// A document of a web view: every document that the view commits gets new
// ids, unique in the process, never reused.
using DocumentId = std::uint64_t;

struct PageMessage {
  WindowId window = 0;
  std::string window_label;
  std::string webview_label;
  DocumentId document = 0;           // the document that sent the message
  bool local = false;                // that document is on the shell's local origin
  std::optional<url::Url> page_url;  // that document's URL, as committed
  std::string body;                  // the JSON text that the page-side API sent
};

// Carries one reply text (JSON) back to the calling page. Called exactly once:
// during handle() for every command of the shell, or later (possibly on
// another thread) when the client's dispatcher keeps a call to answer it.
using ReplySink = std::function<void(std::string reply_json)>;

class CommandBridge {
 public:
  // The largest message body, in bytes. A backend may refuse a longer message
  // before it copies it (a page can post a text of any length).
  static constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

  CommandBridge(std::shared_ptr<Runtime> runtime, CommandDispatcher dispatcher);
  ~CommandBridge();

  // Parses, admits and dispatches one message on the event-loop thread. Every
  // message is answered exactly once, bad input with an error reply.
  void handle(PageMessage message, ReplySink reply);

  // The web view has left the document (another one was committed, or the
  // view closed): what the document set up through the bridge goes with it
  // (event-loop thread).
  void document_ended(DocumentId document);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace webshell::bridge
