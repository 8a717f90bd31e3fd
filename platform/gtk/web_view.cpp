#include "web_view.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>

#include "browser_keys.hpp"
#include "local_origin.hpp"
#include "loop_post.hpp"
#include "x11_window.hpp"

namespace webshell::gtk {

namespace {

constexpr const char* MESSAGE_HANDLER = "webshell";

std::string random_secret() {
  std::random_device source;  // the system's random source
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    auto word = source();
    for (int j = 0; j < 8; ++j) {
      out.push_back(hex[word & 0xF]);
      word >>= 4;
    }
  }
  return out;  // 256 bits
}

void add_document_start_script(WebKitUserContentManager* content, std::string_view text) {
  std::string source(text);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::string js_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto id = static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(data));
  bool taken = false;
  guarded("page message", [&] {
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    if (!text) return;
    std::string message(text);
    g_free(text);
    taken = true;
    current_runtime()->handle_page_message(id, std::move(message), reply, jsc_value_get_context(value));
  });
  if (!taken) webkit_script_message_reply_return_error_message(reply, "malformed page message");
  return TRUE;
}

void on_close(WebKitWebView*, gpointer data) {
  auto id = static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(data));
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
                             const std::string& secret) {
  // The secret lives only in this closure; `post` keeps the handler's
  // postMessage as it was before any page script ran. A message is one text,
  // the secret followed by the body: a text crosses to the native side far
  // more cheaply than an object.
  std::string script =
      "(() => {\n"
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
      "    post: (body) => send(secret + String(body)),\n"
      "  });\n"
      "  Object.defineProperty(window, \"__WEBSHELL_TRANSPORT__\", {\n"
      "    value: transport, writable: false, configurable: false, enumerable: false,\n"
      "  });\n"
      "})();\n";
  return script;
}

Result<WebKitWebView*> make_web_view(GtkRuntime& runtime, WindowState& state, const WindowDefinition& def) {
  state.secret = random_secret();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER,
                                                                              nullptr)) {
    g_object_unref(content);
    return make_error("cannot register the page message handler");
  }
  gpointer data = reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(state.id));
  g_signal_connect(content, "script-message-with-reply-received::webshell", G_CALLBACK(on_message), data);

  add_document_start_script(content, transport_script(state.label, state.label, state.secret));
  const auto& ctx = runtime.context();
  if (ctx.page_api_scripts) {
    for (auto text : *ctx.page_api_scripts) add_document_start_script(content, text);
  }
  for (auto text : runtime.service_scripts()) add_document_start_script(content, text);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", runtime.web_context(),
                                            "user-content-manager", content, "is-ephemeral",
                                            def.incognito ? TRUE : FALSE, nullptr));
  state.content = content;  // the state keeps its own reference

  WebKitSettings* settings = webkit_web_view_get_settings(view);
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

void load_page(WindowState& state, const std::string& address) {
  webkit_web_view_load_uri(state.view, address.c_str());
}

}  // namespace webshell::gtk
