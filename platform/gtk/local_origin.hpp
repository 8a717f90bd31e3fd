// The shell's local origin: the embedded web files under a URI scheme of our own.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <string_view>

#include "webshell/embedded.hpp"
#include "webshell/url/url.hpp"

namespace webshell::gtk {

inline constexpr std::string_view LOCAL_SCHEME = "webshell";
inline constexpr std::string_view LOCAL_HOST = "localhost";

// Registers the scheme on the web context (secure, CORS-enabled) and serves
// `files` through it; `extra_headers` go on every response.
void register_local_origin(WebKitWebContext* context, const EmbeddedFileTable* files,
                           const std::map<std::string, std::string>* extra_headers);

// "webshell://localhost/<path>" for an embedded page path such as "index.html".
std::string local_origin_url(std::string_view app_path);

// Whether the URL is a page of the local origin.
bool is_local_origin(const url::Url& url);

}  // namespace webshell::gtk
