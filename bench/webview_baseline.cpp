// The floor for the shell's benchmarks (bench/webview_bench.py): a bare GTK
// window with one WebKitGTK web view loading the page given on the command
// line, in the same 1250 × 820 size as the client's main window.
//
//   webview_baseline URL [CA_FILE SERVER_CERT]
//
// - Prints "finished" when the page has loaded.
// - With CA_FILE and SERVER_CERT, the server certificate, when that authority
//   signed it, is trusted for the hosts it names before the page loads: what
//   a test build of the client does with the fixture servers, so both
//   programs load the page the same way, the way a production build does.
// - The page can post to `window.webkit.messageHandlers.bench`; every message
//   is answered at once with a fixed text, the floor of a page-to-native
//   round trip.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::printf("finished\n");
    std::fflush(stdout);
  }
}

void trust(WebKitWebContext* context, const char* ca_file, const char* server_file) {
  GError* error = nullptr;
  GTlsDatabase* database = g_tls_file_database_new(ca_file, &error);
  GTlsCertificate* certificate = database ? g_tls_certificate_new_from_file(server_file, &error) : nullptr;
  g_clear_error(&error);
  if (!certificate) {
    if (database) g_object_unref(database);
    return;
  }
  std::vector<std::string> hosts;
  if (GPtrArray* names = g_tls_certificate_get_dns_names(certificate)) {
    for (guint i = 0; i < names->len; ++i) {
      gsize size = 0;
      auto* data = static_cast<const char*>(
          g_bytes_get_data(static_cast<GBytes*>(g_ptr_array_index(names, i)), &size));
      hosts.emplace_back(data, size);
    }
    g_ptr_array_unref(names);
  }
  if (GPtrArray* addresses = g_tls_certificate_get_ip_addresses(certificate)) {
    for (guint i = 0; i < addresses->len; ++i) {
      gchar* text = g_inet_address_to_string(static_cast<GInetAddress*>(g_ptr_array_index(addresses, i)));
      hosts.emplace_back(text);
      g_free(text);
    }
    g_ptr_array_unref(addresses);
  }
  for (const auto& host : hosts) {
    GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
    GTlsCertificateFlags flags =
        g_tls_database_verify_chain(database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                    identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    g_object_unref(identity);
    if (!error && flags == 0)
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
    g_clear_error(&error);
  }
  g_object_unref(certificate);
  g_object_unref(database);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":[\"main\"]}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: webview_baseline URL [CA_FILE SERVER_CERT]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  if (argc == 4) trust(webkit_web_context_get_default(), argv[2], argv[3]);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1250, 820);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
