// Page-to-native messages from the transport, handed to the command bridge.
#include <atomic>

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

// The page's pending answer. Answered at most once, from any thread, always
// on the loop thread; a sink dropped unanswered answers with an error, so no
// page promise waits for ever. Dropped quietly when the window has closed.
// The answer is made in the message's own JavaScript context: a value from
// another context costs the engine a copy between the two on every reply.
class PendingReply {
 public:
  PendingReply(WindowId id, WebKitScriptMessageReply* reply, JSCContext* js)
      : id_(id), reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~PendingReply() {
    if (!answered_.exchange(true))
      deliver(id_, reply_, js_, std::move(refusal_), true);
    else if (reply_)
      release(reply_, js_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(std::string text) {
    if (answered_.exchange(true)) return;
    auto* reply = reply_;
    auto* js = js_;
    reply_ = nullptr;
    js_ = nullptr;
    deliver(id_, reply, js, std::move(text), false);
  }
  // The error that a sink dropped unanswered gives the page.
  void set_refusal(std::string text) { refusal_ = std::move(text); }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* js) {
    run_on_loop([reply, js] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  static void deliver(WindowId id, WebKitScriptMessageReply* reply, JSCContext* js, std::string text,
                      bool error) {
    run_on_loop([id, reply, js, text = std::move(text), error] {
      if (current_runtime()->window_state(id)) {
        if (error) {
          webkit_script_message_reply_return_error_message(reply, text.c_str());
        } else {
          JSCValue* value = jsc_value_new_string(js, text.c_str());
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
        }
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  WindowId id_;
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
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
  PageMessage page_message;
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
