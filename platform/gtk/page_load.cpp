// Page loads reported to the page-load hook.
//
// Scripts that the hook evaluates for `Started` must run before the new
// document is parsed (its "DOMContentLoaded" listeners included). A script
// evaluated from here when the load is committed travels to the web process
// separately from the document's bytes and can arrive after a small page has
// been parsed completely. So `Started` is reported when the main resource's
// response policy is decided, before the web process is told to go on: what
// the hook evaluates in that view is collected and added as one-shot
// document-start user scripts, which the web process receives before the
// decision and runs when the new document's element is created. They are
// removed when that load finishes or fails, or when the next load starts (not
// at commit: a slow body delays the document's creation past it). Loads that
// ask for no response decision (the back/forward cache, about:blank) are
// reported at commit.
#include <cstdint>

#include "gtk_runtime.hpp"
#include "loop_post.hpp"
#include "tls_trust.hpp"
#include "web_view.hpp"

namespace webshell::gtk {

namespace {

WindowId id_of(gpointer data) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(data)); }

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded("load changed", [&] {
    auto* rt = current_runtime();
    WindowId id = id_of(data);
    auto* state = rt->window_state(id);
    if (!state) return;
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        rt->drop_one_shot_scripts(*state);
        state->started_reported = false;
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
      case WEBKIT_LOAD_COMMITTED:
        if (!state->started_reported) {
          state->started_reported = true;
          rt->report_page_load(id, view_uri(view), LoadPhase::Started);
        }
        break;
      case WEBKIT_LOAD_FINISHED:
        rt->drop_one_shot_scripts(*state);
        if (state->tls_reload_pending) break;  // a retry with the trusted certificate follows
        state->tls_retries = 0;
        rt->report_page_load(id, view_uri(view), LoadPhase::Finished);
        break;
    }
  });
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  guarded("load failed", [&] {
    auto* rt = current_runtime();
    if (auto* state = rt->window_state(id_of(data))) rt->drop_one_shot_scripts(*state);
  });
  return FALSE;  // the web view's own error page
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  // What the view cannot show (a download) becomes no document: leave it to
  // the default decision and report nothing.
  if (!webkit_response_policy_decision_is_mime_type_supported(response_decision)) return FALSE;
  guarded("response policy", [&] {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const char* uri = webkit_uri_response_get_uri(response);
    current_runtime()->report_started_before_document(id_of(data), uri ? uri : "");
  });
  webkit_policy_decision_use(decision);
  return TRUE;
}

gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                       GTlsCertificateFlags, gpointer data) {
  bool retry = false;
  guarded("TLS errors", [&] {
    auto* rt = current_runtime();
    WindowId id = id_of(data);
    auto* state = rt->window_state(id);
    if (!state || !failing_uri) return;
    // One retry per load: a certificate that still fails is an error.
    if (state->tls_retries > 0) return;
    if (!trust_test_certificate(rt->web_context(), failing_uri, certificate)) return;
    state->tls_retries++;
    state->tls_reload_pending = true;
    retry = true;
    std::string uri = failing_uri;
    (void)view;
    // The failed load still finishes; load again after it has.
    post_to_loop([id, uri] {
      auto* again = current_runtime()->window_state(id);
      if (!again) return;
      again->tls_reload_pending = false;
      webkit_web_view_load_uri(again->view, uri.c_str());
    });
  });
  return retry ? TRUE : FALSE;
}

}  // namespace

void connect_page_load_signals(WebKitWebView* view, WindowId id) {
  gpointer data = reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), data);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), data);
}

void GtkRuntime::report_page_load(WindowId id, const std::string& uri, LoadPhase phase) {
  if (!page_load_) return;
  auto* state = window_state(id);
  if (!state) return;
  auto url = parse_url(uri);
  if (!url) return;
  ViewRef view{ClientHandle(shared_from_this()), id, state->label};
  PageLoadInfo info{std::move(*url), phase};
  guarded("page-load hook", [&] { page_load_(view, info); });
}

void GtkRuntime::report_started_before_document(WindowId id, const std::string& uri) {
  auto* state = window_state(id);
  if (!state) return;
  drop_one_shot_scripts(*state);
  state->started_reported = true;
  // Window operations made by the hook act at once; only this view's scripts
  // wait for the new document.
  capture_view_ = id;
  captured_.clear();
  report_page_load(id, uri, LoadPhase::Started);
  capture_view_.reset();
  auto scripts = std::move(captured_);
  captured_.clear();
  state = window_state(id);
  if (!state) return;
  for (const auto& text : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(state->content, script);
    state->one_shot.push_back(script);  // keeps the reference
  }
}

void GtkRuntime::drop_one_shot_scripts(WindowState& state) {
  for (auto* script : state.one_shot) {
    if (state.content) webkit_user_content_manager_remove_script(state.content, script);
    webkit_user_script_unref(script);
  }
  state.one_shot.clear();
}

}  // namespace webshell::gtk
