#include "tls_trust.hpp"

#include <string>

#include "webshell/build_options.hpp"

namespace webshell::gtk {

namespace {

GTlsDatabase* test_database() {
  static GTlsDatabase* database = []() -> GTlsDatabase* {
    if (build::TEST_TLS_CERT.empty()) return nullptr;
    std::string path(build::TEST_TLS_CERT);
    GError* error = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(path.c_str(), &error);
    if (!db) {
      g_warning("test certificate authority %s: %s", path.c_str(), error ? error->message : "?");
      g_clear_error(&error);
    }
    return db;
  }();
  return database;
}

}  // namespace

bool trust_test_certificate(WebKitWebContext* context, const char* failing_uri,
                            GTlsCertificate* certificate) {
  GTlsDatabase* database = test_database();
  if (!database || !certificate || !failing_uri) return false;
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  if (host.empty()) return false;
  GSocketConnectable* identity = g_network_address_new(host.c_str(), guint16(port > 0 ? port : 443));
  GError* error = nullptr;
  GTlsCertificateFlags flags =
      g_tls_database_verify_chain(database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                  nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  g_object_unref(identity);
  if (error) {
    g_clear_error(&error);
    return false;
  }
  if (flags != 0) return false;
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  return true;
}

}  // namespace webshell::gtk
