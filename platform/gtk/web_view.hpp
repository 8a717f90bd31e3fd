// The web view of a window: its scripts, its page transport and its loads.
#pragma once

#include <string>

#include "gtk_runtime.hpp"

namespace webshell::gtk {

// Makes the window's web view with the transport and the page-side scripts
// added at document start in the top frame.
Result<WebKitWebView*> make_web_view(GtkRuntime& runtime, WindowState& state, const WindowDefinition& def);

// Starts loading `address` in the window's web view.
void load_page(GtkRuntime& runtime, WindowState& state, const std::string& address);

// The transport script of one document (exposed for tests of its text).
std::string transport_script(const std::string& window_label, const std::string& webview_label,
                             const std::string& secret, bridge::DocumentId document);

// A new key for the next document of the view, with its transport script put
// in place of the view's (install_scripts hands it to the web process).
TransportKey new_transport_key(GtkRuntime& runtime, WindowState& state, DocumentOrigin origin);

// A user script of the top frame at document start.
UserScriptPtr document_start_script(std::string_view text);

// Page loads: connects the load signals of the view of window `id`.
void connect_page_load_signals(WebKitWebView* view, WindowId id);

}  // namespace webshell::gtk
