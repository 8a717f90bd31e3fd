#include "web_view.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>

#include "browser_keys.hpp"
#include "local_origin.hpp"
#include "webshell/guard.hpp"
#include "x11_window.hpp"

namespace webshell::gtk {

namespace {

constexpr const char* MESSAGE_HANDLER = "webshell";
constexpr std::size_t kSecretLength = 64;  // hex digits

std::string random_secret() {
  std::random_device source;  // the system's random source
  static constexpr char hex[] = "0123456789abcdef";
  static_assert(kSecretLength % 8 == 0);
  std::string out;
  for (std::size_t i = 0; i < kSecretLength / 8; ++i) {
    std::uint32_t word = source();
    for (int j = 0; j < 8; ++j) {
      out.push_back(hex[word & 0xF]);
      word >>= 4;
    }
  }
  return out;  // 256 bits
}

std::string js_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The length of a text in the engine (UTF-16 code units), read without
// converting the text: a page can post a text of any length.
std::optional<double> text_length(JSCValue* value) {
  GObjectPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
  if (!length || !jsc_value_is_number(length.get())) return std::nullopt;
  return jsc_value_to_double(length.get());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto id = id_of(data);
  static const std::string too_long =
      "invalid message: more than " + std::to_string(bridge::CommandBridge::kMaxBodyBytes) + " bytes";
  const char* refusal = "malformed page message";
  guarded("page message", [&] {
    if (!jsc_value_is_string(value)) return;
    // Every code unit becomes at least one byte of UTF-8: a text longer than
    // the secret and the largest body is refused before it is copied.
    auto length = text_length(value);
    if (!length) return;
    if (*length > double(kSecretLength + bridge::CommandBridge::kMaxBodyBytes)) {
      refusal = too_long.c_str();
      return;
    }
    GCharPtr text(jsc_value_to_string(value));
    if (!text) return;
    std::string message(text.get());
    refusal = nullptr;
    current_runtime()->handle_page_message(id, std::move(message), reply, jsc_value_get_context(value));
  });
  if (refusal) webkit_script_message_reply_return_error_message(reply, refusal);
  return TRUE;
}

void on_close(WebKitWebView*, gpointer data) {
  auto id = id_of(data);
  guarded("page close", [&] { current_runtime()->request_close(id); });
}

// The web view's own mute state, as it reports it, mirrored on its window.
void on_muted_changed(GObject* object, GParamSpec*, gpointer) {
  guarded("mute state", [&] {
    auto* view = WEBKIT_WEB_VIEW(object);
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!gtk_widget_is_toplevel(toplevel)) return;
    set_x11_audio_muted(gtk_widget_get_window(toplevel), webkit_web_view_get_is_muted(view) != FALSE);
  });
}

}  // namespace

std::string transport_script(const std::string& window_label, const std::string& webview_label,
                             const std::string& secret, bridge::DocumentId document) {
  // The secret lives only in this closure; `post` keeps the handler's
  // postMessage as it was before any page script ran. A message is one text,
  // the secret followed by the body: a text crosses to the native side far
  // more cheaply than an object. Should the engine run the script again in a
  // document that already has its transport (document.open()), it ends at
  // once, before it touches anything that page scripts could have replaced.
  std::string script =
      "(() => {\n"
      "  if (\"__WEBSHELL_TRANSPORT__\" in window) return;\n"
      "  const handler = window.webkit.messageHandlers." +
      std::string(MESSAGE_HANDLER) +
      ";\n"
      "  const send = handler.postMessage.bind(handler);\n"
      "  const secret = " +
      js_string(secret) +
      ";\n"
      "  const transport = Object.freeze({\n"
      "    windowLabel: " +
      js_string(window_label) +
      ",\n"
      "    webviewLabel: " +
      js_string(webview_label) +
      ",\n"
      "    document: " +
      std::to_string(document) +
      ",\n"
      "    post: (body) => send(secret + String(body)),\n"
      "  });\n"
      "  Object.defineProperty(window, \"__WEBSHELL_TRANSPORT__\", {\n"
      "    value: transport, writable: false, configurable: false, enumerable: false,\n"
      "  });\n"
      "})();\n";
  return script;
}

TransportKey new_transport_key(GtkRuntime& runtime, WindowState& state, DocumentOrigin origin) {
  TransportKey key{random_secret(), runtime.next_document_id(), std::move(origin)};
  state.transport =
      document_start_script(transport_script(state.label, state.label, key.secret, key.document));
  return key;
}

void GtkRuntime::install_scripts(WindowState& state) {
  WebKitUserContentManager* content = state.content.get();
  if (!content) return;
  // Only the scripts put in place here are taken out: whatever else the
  // view's content manager holds stays.
  for (const auto& script : state.installed) webkit_user_content_manager_remove_script(content, script.get());
  state.installed.clear();
  auto add = [&](const UserScriptPtr& script) {
    webkit_user_content_manager_add_script(content, script.get());
    state.installed.push_back(new_ref(script.get()));
  };
  if (state.transport) add(state.transport);
  for (const auto& script : state.base_scripts) add(script);
  for (const auto& script : state.one_shot) add(script);
}

Result<WebKitWebView*> make_web_view(GtkRuntime& runtime, WindowState& state, const WindowDefinition& def) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), MESSAGE_HANDLER,
                                                                              nullptr))
    return make_error("cannot register the page message handler");
  gpointer data = id_data(state.id);
  g_signal_connect(content.get(), "script-message-with-reply-received::webshell", G_CALLBACK(on_message),
                   data);
  state.content = std::move(content);  // the view takes a reference of its own

  // Until a load prepares a document, the transport's key admits nothing.
  (void)new_transport_key(runtime, state, {});
  const auto& ctx = runtime.context();
  if (ctx.page_api_scripts) {
    for (auto text : *ctx.page_api_scripts) state.base_scripts.push_back(document_start_script(text));
  }
  for (auto text : runtime.service_scripts()) state.base_scripts.push_back(document_start_script(text));
  runtime.install_scripts(state);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", runtime.web_context(),
                                            "user-content-manager", state.content.get(), "is-ephemeral",
                                            def.incognito ? TRUE : FALSE, nullptr));

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // A document restored from the back/forward cache would come back with a
  // transport key that the view has retired: going back loads the page anew.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (def.user_agent) webkit_settings_set_user_agent(settings, def.user_agent->c_str());
  if (def.devtools.value_or(false)) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (def.javascript_disabled) webkit_settings_set_enable_javascript(settings, FALSE);
  if (def.background_color) {
    GdkRGBA color;
    if (gdk_rgba_parse(&color, def.background_color->c_str()))
      webkit_web_view_set_background_color(view, &color);
  }
  g_signal_connect(view, "close", G_CALLBACK(on_close), data);
  g_signal_connect(view, "notify::is-muted", G_CALLBACK(on_muted_changed), nullptr);
  connect_page_load_signals(view, state.id);
  serve_browser_keys(view);
  return view;
}

void load_page(GtkRuntime& runtime, WindowState& state, const std::string& address) {
  // about:blank asks for no response decision: its document is prepared
  // before the load starts.
  if (address == "about:blank" && !runtime.prepare_document(state.id, address, true)) return;
  webkit_web_view_load_uri(state.view, address.c_str());
}

UserScriptPtr document_start_script(std::string_view text) {
  std::string source(text);
  return UserScriptPtr(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
}

}  // namespace webshell::gtk
