// The floor for the shell's benchmarks (bench/webview_bench.py): a bare GTK
// window with one WebKitGTK web view loading the page given on the command
// line, in the same 1250 × 820 size as the client's main window.
//
//   webview_baseline URL [CA_FILE]
//
// - Prints "finished" when the page has loaded.
// - With CA_FILE, a server certificate that this authority signed is trusted
//   for its host after the first load fails on it, and the page is loaded
//   again: what a test build of the client does with the fixture servers, so
//   both programs load the page the same way.
// - The page can post to `window.webkit.messageHandlers.bench`; every message
//   is answered at once with a fixed text, the floor of a page-to-native
//   round trip.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

const char* ca_file = nullptr;
bool reload_pending = false;
std::string reload_uri;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && !reload_pending) {
    std::printf("finished\n");
    std::fflush(stdout);
  }
}

bool trusted(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate) {
  if (!ca_file || !failing_uri || !certificate) return false;
  GError* error = nullptr;
  GTlsDatabase* database = g_tls_file_database_new(ca_file, &error);
  if (!database) {
    g_clear_error(&error);
    return false;
  }
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  int port = uri ? g_uri_get_port(uri) : -1;
  if (uri) g_uri_unref(uri);
  bool ok = false;
  if (!host.empty()) {
    GSocketConnectable* identity = g_network_address_new(host.c_str(), guint16(port > 0 ? port : 443));
    GTlsCertificateFlags flags =
        g_tls_database_verify_chain(database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                    identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    g_object_unref(identity);
    ok = !error && flags == 0;
    g_clear_error(&error);
    if (ok)
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                        host.c_str());
  }
  g_object_unref(database);
  return ok;
}

gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                       GTlsCertificateFlags, gpointer) {
  if (reload_pending || !trusted(view, failing_uri, certificate)) return FALSE;
  reload_pending = true;
  reload_uri = failing_uri;
  // The failed load still finishes; load again after it has.
  g_idle_add(
      [](gpointer data) -> gboolean {
        reload_pending = false;
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(data), reload_uri.c_str());
        return G_SOURCE_REMOVE;
      },
      view);
  return TRUE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":[\"main\"]}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: webview_baseline URL [CA_FILE]\n");
    return 2;
  }
  if (argc == 3) ca_file = argv[2];
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1250, 820);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
