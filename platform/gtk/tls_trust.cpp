#include "tls_trust.hpp"

#include <string>
#include <vector>

#include "webshell/build_options.hpp"

namespace webshell::gtk {

namespace {

// Whether `certificate` verifies against `authority` for `host`.
bool verifies(GTlsDatabase* authority, GTlsCertificate* certificate, const char* host) {
  GSocketConnectable* identity = g_network_address_new(host, 443);
  GError* error = nullptr;
  GTlsCertificateFlags flags =
      g_tls_database_verify_chain(authority, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                  identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  g_object_unref(identity);
  bool ok = !error && flags == 0;
  g_clear_error(&error);
  return ok;
}

}  // namespace

void trust_test_certificate(WebKitWebContext* context) {
  if (build::TEST_TLS_CERT.empty() || build::TEST_TLS_SERVER_CERT.empty()) return;
  const std::string authority_path(build::TEST_TLS_CERT);
  const std::string server_path(build::TEST_TLS_SERVER_CERT);
  GError* error = nullptr;
  GTlsDatabase* authority = g_tls_file_database_new(authority_path.c_str(), &error);
  GTlsCertificate* certificate =
      authority ? g_tls_certificate_new_from_file(server_path.c_str(), &error) : nullptr;
  if (!certificate) {
    g_warning("test certificate %s: %s", server_path.c_str(), error ? error->message : "?");
    g_clear_error(&error);
    if (authority) g_object_unref(authority);
    return;
  }
  // The hosts that the certificate names, by name and by address.
  std::vector<std::string> hosts;
  if (GPtrArray* names = g_tls_certificate_get_dns_names(certificate)) {
    for (guint i = 0; i < names->len; ++i) {
      auto* name = static_cast<GBytes*>(g_ptr_array_index(names, i));
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(name, &size));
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
    if (verifies(authority, certificate, host.c_str()))
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  }
  g_object_unref(certificate);
  g_object_unref(authority);
}

}  // namespace webshell::gtk
