/*
 * Serves the embedded web files to web views under the local scheme. register_local_origin gives
 * serve to the web context together with an OriginData, which the context deletes when it is done,
 * and marks the scheme secure and CORS-enabled. serve takes the host and path from each request's
 * URI and accepts only the local host. It looks up the path with serve_local_path and answers 200
 * with the file's MIME type; every other outcome gets a 404. respond puts Content-Type and the
 * extra headers on every answer.
 */
#include "local_origin.hpp"

#include <map>
#include <memory>

#include "glib_ptr.hpp"
#include "webshell/guard.hpp"

namespace webshell::gtk {

namespace {

// Both pointers are stored, not copied, so the table and headers must outlive the scheme's
// registration.
struct OriginData {
  const EmbeddedFileTable* files;
  const std::map<std::string, std::string>* headers;
};

void respond(WebKitURISchemeRequest* request, const OriginData& data, guint status, const char* reason,
             std::string_view mime, std::vector<std::uint8_t> body) {
  // The size is read before the body is moved from.
  auto size = static_cast<gint64>(body.size());
  // The body moves to the heap so that the GBytes can free it through the lambda once WebKit is
  // done with the stream, after this call returns.
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      owned));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  std::string content_type(mime);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // Pages read the type from the headers too (fetch's Response.headers).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (data.headers)
    for (const auto& [name, value] : *data.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void not_found(WebKitURISchemeRequest* request, const OriginData& data) {
  static constexpr std::string_view text = "not found";
  respond(request, data, 404, "Not Found", "text/plain; charset=utf-8",
          std::vector<std::uint8_t>(text.begin(), text.end()));
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& data = *static_cast<OriginData*>(user_data);
  // Set only once respond has run; when it is still false, not_found answers, so a request that
  // goes down any failing path still gets a response.
  bool answered = false;
  guarded("local origin", [&] {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed) return;
    std::string host = g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
    std::string path = g_uri_get_path(parsed.get());  // still percent-encoded
    parsed.reset();
    // A request for another host, or with no file table, ends in a 404.
    if (host != LOCAL_HOST || !data.files) return;
    auto file = serve_local_path(*data.files, path);
    if (!file) return;
    auto mime = mime_type_for(file->key);
    respond(request, data, 200, "OK", mime, std::move(file->content));
    answered = true;
  });
  if (!answered) not_found(request, data);
}

}  // namespace

void register_local_origin(WebKitWebContext* context, const EmbeddedFileTable* files,
                           const std::map<std::string, std::string>* extra_headers) {
  std::string scheme(LOCAL_SCHEME);
  auto* data = new OriginData{files, extra_headers};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                         [](gpointer p) { delete static_cast<OriginData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string local_origin_url(std::string_view app_path) {
  while (!app_path.empty() && app_path.front() == '/') app_path.remove_prefix(1);
  std::string url(LOCAL_SCHEME);
  url += "://";
  url += LOCAL_HOST;
  url += '/';
  url += app_path;
  return url;
}

bool is_local_origin(const url::Url& url) {
  // A URL with any explicit port is not the local origin, even on the right scheme and host.
  return url.scheme == LOCAL_SCHEME && url.host == LOCAL_HOST && !url.port.has_value();
}

}  // namespace webshell::gtk
