// Page-to-native messages from the transport, handed to the command bridge.
#include <atomic>

#include "glib_ptr.hpp"
#include "gtk_runtime.hpp"
#include "loop_post.hpp"

namespace webshell::gtk {

namespace {

// The transport's message is its document's secret followed by the body.
bool starts_with_secret(const std::string& message, const std::string& secret) {
  if (secret.empty() || message.size() < secret.size()) return false;
  unsigned char diff = 0;  // compared in full, whatever differs first
  for (std::size_t i = 0; i < secret.size(); ++i) diff |= static_cast<unsigned char>(message[i] ^ secret[i]);
  return diff == 0;
}

// Where a page's answer goes: the message's reply and the JavaScript
// context it is made in. Touched, and let go, on the loop thread only.
struct ReplyTarget {
  ScriptMessageReplyPtr reply;
  GObjectPtr<JSCContext> js;
};

// The page's pending answer. Answered at most once, from any thread, always
// on the loop thread; a sink dropped unanswered answers with an error, so no
// page promise waits for ever. Dropped quietly when the window has closed.
// The answer is made in the message's own JavaScript context: a value from
// another context costs the engine a copy between the two on every reply.
class PendingReply {
 public:
  PendingReply(WindowId id, WebKitScriptMessageReply* reply, JSCContext* js)
      : id_(id), target_(std::make_shared<ReplyTarget>(ReplyTarget{new_ref(reply), new_ref(js)})) {}
  ~PendingReply() {
    if (!answered_.exchange(true)) deliver(id_, std::move(target_), std::move(refusal_), true);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(std::string text) {
    if (answered_.exchange(true)) return;
    deliver(id_, std::move(target_), std::move(text), false);
  }
  // The error that a sink dropped unanswered gives the page.
  void set_refusal(std::string text) { refusal_ = std::move(text); }

 private:
  // The target goes with the closure, on the loop thread, whether it ran or
  // not; after an answer, the member is empty.
  static void deliver(WindowId id, std::shared_ptr<ReplyTarget> target, std::string text, bool error) {
    run_on_loop([id, target = std::move(target), text = std::move(text), error] {
      if (!current_runtime()->window_state(id)) return;
      if (error) {
        webkit_script_message_reply_return_error_message(target->reply.get(), text.c_str());
        return;
      }
      GObjectPtr<JSCValue> value(jsc_value_new_string(target->js.get(), text.c_str()));
      webkit_script_message_reply_return_value(target->reply.get(), value.get());
    });
  }

  WindowId id_;
  std::shared_ptr<ReplyTarget> target_;
  std::atomic<bool> answered_{false};
  std::string refusal_ = "the call was dropped without an answer";
};

}  // namespace

void GtkRuntime::handle_page_message(WindowId id, std::string message, WebKitScriptMessageReply* reply,
                                     JSCContext* js) {
  auto pending = std::make_shared<PendingReply>(id, reply, js);
  auto* state = window_state(id);
  if (!state) return;
  // The key of the committed document that sent it; none for a document the
  // view has left, for one it has not committed yet, for frames and forgers.
  const TransportKey* key = nullptr;
  for (const auto& k : state->committed_keys) {
    if (starts_with_secret(message, k.secret)) key = &k;
  }
  if (!key) {
    pending->set_refusal("the page message was not sent by the web view's current document");
    return;
  }
  bridge::PageMessage page_message;
  page_message.window = id;
  page_message.window_label = state->label;
  page_message.webview_label = state->label;
  page_message.document = key->document;
  page_message.page_url = key->origin.url;
  page_message.local = key->origin.local;
  message.erase(0, key->secret.size());
  page_message.body = std::move(message);
  if (!bridge_) {
    pending->set_refusal("no command bridge");
    return;
  }
  bridge_->handle(std::move(page_message),
                  [pending](std::string reply_json) { pending->answer(std::move(reply_json)); });
}

}  // namespace webshell::gtk
