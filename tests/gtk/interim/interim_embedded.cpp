// Stand-in local-origin lookup (see README.md).
#include <glib.h>

#include "webshell/embedded.hpp"

namespace webshell {

// Drops one trailing slash, percent-decodes, strips leading slashes and falls back to index.html.
// It then tries the key, key.html, key/index.html and /index.html in that order; for example
// "/docs/" tries /docs, /docs.html, /docs/index.html, then /index.html.
std::optional<ServedFile> serve_local_path(const EmbeddedFileTable& table, std::string_view request_path) {
  std::string path(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  // If decoding gives no string, the path becomes empty and is served as index.html.
  path = decoded ? decoded : "";
  g_free(decoded);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  std::string key = "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto content = table.get_file(candidate)) return ServedFile{candidate, std::move(*content)};
  }
  return std::nullopt;
}

// Suffixes are matched case-sensitively, and any other suffix is served as
// application/octet-stream.
std::string_view mime_type_for(std::string_view path) {
  auto ends = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace webshell
