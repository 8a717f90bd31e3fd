// Page loads reported to the page-load hook, and the documents they make.
//
// Scripts that the hook evaluates for `Started` must run before the new
// document is parsed (its "DOMContentLoaded" listeners included). A script
// evaluated from here when the load is committed travels to the web process
// separately from the document's bytes and can arrive after a small page has
// been parsed completely. So `Started` is reported before the web process
// makes the document: what the hook evaluates in that view is collected and
// added as one-shot document-start user scripts, which the web process
// receives before it is told to go on and runs when the new document's
// element is created. That moment is the main resource's response policy
// decision; loads that ask for none are issued by the backend itself
// (about:blank windows, error pages) and prepared just before. The one-shot
// scripts are removed when that load finishes or fails, or when the next load
// starts (not at commit: a slow body delays the document's creation past it).
// A load that the page starts and that asks for no response decision (a
// page's own move to about:blank) is reported at commit.
//
// The same moments give every document its transport key (see
// gtk_runtime.hpp): made for the document's URL before the document exists,
// admitted once the view commits the document, retired when it commits the
// next one. A document made without a prepared key (the case just named)
// holds a key that admits nothing.
#include <algorithm>
#include <cstdint>

#include "gtk_runtime.hpp"
#include "local_origin.hpp"
#include "web_view.hpp"
#include "webshell/guard.hpp"

namespace webshell::gtk {

namespace {

// Keys made for loads that were then replaced before they committed; a page
// that starts navigations without end does not grow the list without end.
constexpr std::size_t kMaxPendingKeys = 8;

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
        state->load_committed = false;
        if (state->ahead_uri && *state->ahead_uri == view_uri(view)) {
          // The load that was prepared ahead: its scripts and key stay.
          state->ahead_uri.reset();
          break;
        }
        // Whatever was prepared belongs to a load that this one replaces.
        state->ahead_uri.reset();
        state->pending_keys.clear();
        rt->drop_one_shot_scripts(*state);
        state->started_reported = false;
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
      case WEBKIT_LOAD_COMMITTED:
        state->load_committed = true;
        rt->commit_document(*state);
        if (!state->started_reported) {
          state->started_reported = true;
          rt->report_page_load(id, view_uri(view), LoadPhase::Started);
        }
        break;
      case WEBKIT_LOAD_FINISHED:
        // A failed load finishes too, before the error page prepared for it
        // starts: that page's scripts stay.
        if (!state->ahead_uri) rt->drop_one_shot_scripts(*state);
        // Only a load that made a document has finished loading a page.
        if (state->load_committed) rt->report_page_load(id, view_uri(view), LoadPhase::Finished);
        break;
    }
  });
}

// The web view shows an error page for a failed load, except when the load
// was cancelled or became something other than a page (a download).
bool shows_error_page(const GError* error) {
  return !(g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR,
                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD));
}

// The error page is the web view's own (the error's text in a page of the
// failed address), loaded from here so that its document is prepared before
// the load starts.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  guarded("load failed", [&] {
    auto* rt = current_runtime();
    WindowId id = id_of(data);
    auto* state = rt->window_state(id);
    if (!state) return;
    if (!state->ahead_uri) rt->drop_one_shot_scripts(*state);
    if (!failing_uri || !error || !shows_error_page(error)) return;
    if (!rt->prepare_document(id, failing_uri, true)) return;
    GCharPtr text(g_markup_escape_text(error->message ? error->message : "", -1));
    std::string page = std::string("<html><body>") + text.get() + "</body></html>";
    webkit_web_view_load_alternate_html(view, page.c_str(), failing_uri, nullptr);
  });
  return TRUE;
}

bool is_local_scheme(const char* uri) {
  if (!uri) return false;
  GCharPtr scheme(g_uri_parse_scheme(uri));
  return scheme && g_ascii_strcasecmp(scheme.get(), std::string(LOCAL_SCHEME).c_str()) == 0;
}

// The local origin serves the program's own pages with their wider rights. A
// frame of a remote document cannot be sent there, by a link, a script or a
// redirect: only the program's own loads, history entries that the view has
// loaded, and navigations while the view shows a local document go there.
bool may_navigate(const WindowState& state, WebKitWebView* view, WebKitNavigationAction* action) {
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!is_local_scheme(target)) return true;
  for (const auto& key : state.committed_keys)
    if (key.origin.local) return true;
  if (webkit_navigation_action_is_redirect(action)) return false;
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD)
    return true;
  // A load that the program asks the web view for is the view's address
  // before the web process is asked to start it; a page's navigation is not.
  return view_uri(view) == target;
}

// A response sent as an attachment ("Content-Disposition: attachment").
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  GCharPtr owned(disposition);
  return owned && g_ascii_strcasecmp(owned.get(), "attachment") == 0;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  bool decided = false;
  guarded("policy decision", [&] {
    auto* rt = current_runtime();
    WindowId id = id_of(data);
    auto* state = rt->window_state(id);
    if (!state) return;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (!may_navigate(*state, view, action)) {
        webkit_policy_decision_ignore(decision);
        decided = true;
      }
      return;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    // An attachment is saved, not shown: it makes no document.
    if (is_attachment(response)) {
      webkit_policy_decision_download(decision);
      decided = true;
      return;
    }
    // What the view cannot show makes no document either: the default
    // decision, and nothing reported.
    if (!webkit_response_policy_decision_is_mime_type_supported(response_decision)) return;
    const char* uri = webkit_uri_response_get_uri(response);
    rt->prepare_document(id, uri ? uri : "", false);
    webkit_policy_decision_use(decision);
    decided = true;
  });
  return decided ? TRUE : FALSE;
}

}  // namespace

void connect_page_load_signals(WebKitWebView* view, WindowId id) {
  gpointer data = id_data(id);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), data);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
}

void GtkRuntime::report_page_load(WindowId id, const std::string& uri, LoadPhase phase) {
  if (!page_load_) return;
  auto* state = window_state(id);
  if (!state) return;
  auto url = url::parse_url(uri);
  if (!url) return;
  ViewRef view{ClientHandle(shared_from_this()), id, state->label};
  PageLoadInfo info{std::move(*url), phase};
  guarded("page-load hook", [&] { page_load_(view, info); });
}

bool GtkRuntime::prepare_document(WindowId id, const std::string& uri, bool ahead) {
  auto* state = window_state(id);
  if (!state) return false;
  drop_one_shot_scripts(*state);

  DocumentOrigin origin;
  if (auto parsed = url::parse_url(uri)) origin.url = std::move(parsed).value();
  origin.local = origin.url && is_local_origin(*origin.url);
  if (state->blank_origin && uri == "about:blank" && !state->any_commit) origin = *state->blank_origin;
  if (state->pending_keys.size() >= kMaxPendingKeys) state->pending_keys.erase(state->pending_keys.begin());
  state->pending_keys.push_back(new_transport_key(*this, *state, std::move(origin)));

  state->started_reported = true;
  state->ahead_uri.reset();
  if (ahead) state->ahead_uri = uri;
  // Window operations made by the hook act at once; only this view's scripts
  // wait for the new document.
  capture_view_ = id;
  captured_.clear();
  report_page_load(id, uri, LoadPhase::Started);
  capture_view_.reset();
  auto scripts = std::move(captured_);
  captured_.clear();
  state = window_state(id);
  if (!state) return false;
  for (const auto& text : scripts) state->one_shot.push_back(document_start_script(text));
  install_scripts(*state);
  return true;
}

void GtkRuntime::commit_document(WindowState& state) {
  auto left = std::move(state.committed_keys);
  state.committed_keys = std::move(state.pending_keys);
  state.pending_keys.clear();
  state.any_commit = true;
  if (bridge_)
    for (const auto& key : left) bridge_->document_ended(key.document);
}

void GtkRuntime::drop_one_shot_scripts(WindowState& state) {
  for (const auto& script : state.one_shot) {
    auto installed = std::find_if(state.installed.begin(), state.installed.end(),
                                  [&](const UserScriptPtr& put) { return put.get() == script.get(); });
    if (installed == state.installed.end()) continue;
    if (state.content) webkit_user_content_manager_remove_script(state.content.get(), script.get());
    state.installed.erase(installed);
  }
  state.one_shot.clear();
}

}  // namespace webshell::gtk
