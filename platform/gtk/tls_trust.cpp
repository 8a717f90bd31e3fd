/*
 * In a test build, loads the build's test certificate authority and the fixture server
 * certificate, gathers every DNS name and IP address the server certificate names, and allows the
 * certificate on the WebKit context for each host whose chain verifies against that authority.
 */
#include "tls_trust.hpp"

#include <string>
#include <vector>

#include "glib_ptr.hpp"
#include "webshell/build_options.hpp"

namespace webshell::gtk {

namespace {

// Whether `certificate` verifies against `authority` for `host`.
bool verifies(GTlsDatabase* authority, GTlsCertificate* certificate, const char* host) {
  // The verification checks the certificate's names against this host; port 443 only completes the
  // identity.
  GObjectPtr<GSocketConnectable> identity(g_network_address_new(host, 443));
  GErrorSlot error;
  GTlsCertificateFlags flags =
      g_tls_database_verify_chain(authority, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                  identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, error.out());
  // Any error or any set flag, such as a host the certificate does not name, rejects the host.
  return !error && flags == 0;
}

}  // namespace

void trust_test_certificate(WebKitWebContext* context) {
  // Non-test builds leave these paths empty, so nothing is loaded.
  if (build::TEST_TLS_CERT.empty() || build::TEST_TLS_SERVER_CERT.empty()) return;
  const std::string authority_path(build::TEST_TLS_CERT);
  const std::string server_path(build::TEST_TLS_SERVER_CERT);
  GErrorSlot error;
  GObjectPtr<GTlsDatabase> authority(g_tls_file_database_new(authority_path.c_str(), error.out()));
  GObjectPtr<GTlsCertificate> certificate;
  // If the authority failed to load, the certificate stays empty and the warning reports the
  // authority's error.
  if (authority) certificate.reset(g_tls_certificate_new_from_file(server_path.c_str(), error.out()));
  if (!certificate) {
    g_warning("test certificate %s: %s", server_path.c_str(), error.message());
    return;
  }
  // The hosts that the certificate names, by name and by address.
  std::vector<std::string> hosts;
  if (GPtrArrayPtr names{g_tls_certificate_get_dns_names(certificate.get())}) {
    for (guint i = 0; i < names->len; ++i) {
      auto* name = static_cast<GBytes*>(g_ptr_array_index(names.get(), i));
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(name, &size));
      // The names are not NUL-terminated, so the length comes from `size`.
      hosts.emplace_back(data, size);
    }
  }
  if (GPtrArrayPtr addresses{g_tls_certificate_get_ip_addresses(certificate.get())}) {
    for (guint i = 0; i < addresses->len; ++i) {
      GCharPtr text(
          g_inet_address_to_string(static_cast<GInetAddress*>(g_ptr_array_index(addresses.get(), i))));
      hosts.emplace_back(text.get());
    }
  }
  for (const auto& host : hosts) {
    // Hosts that fail verification are skipped without a warning.
    if (verifies(authority.get(), certificate.get(), host.c_str()))
      webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
  }
}

}  // namespace webshell::gtk
