// Stand-in URL parsing on GLib's GUri (see README.md).
#include <glib.h>

#include "webshell/url.hpp"

namespace webshell {

// Parses with GLib's GUri, keeping percent-escapes as written. The host is lower-cased, and a URL
// that has a host but an empty path gets "/".
std::optional<Url> parse_url(std::string_view input, const Url* base) {
  (void)base;
  std::string text(input);
  GUri* uri =
      g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr);
  if (!uri) return std::nullopt;
  Url url;
  url.scheme = g_uri_get_scheme(uri);
  if (const char* host = g_uri_get_host(uri)) {
    url.host = g_ascii_strdown(host, -1);
    url.host_kind = url.host.empty() ? HostKind::Empty : HostKind::Domain;
  }
  // GLib reports a missing port as -1, so only a port written in the text is stored.
  if (g_uri_get_port(uri) > 0) url.port = std::uint16_t(g_uri_get_port(uri));
  url.path = g_uri_get_path(uri);
  if (url.path.empty() && url.host_kind != HostKind::None) url.path = "/";
  if (const char* q = g_uri_get_query(uri)) url.query = q;
  if (const char* f = g_uri_get_fragment(uri)) url.fragment = f;
  g_uri_unref(uri);
  return url;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::None) out += "//" + host + (port ? ":" + std::to_string(*port) : "");
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace webshell
