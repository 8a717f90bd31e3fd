// Downloads: responses that a web view saves instead of showing.
#pragma once

#include <webkit2/webkit2.h>

namespace webshell::gtk {

// Saves every download of the context's web views in the user's download
// folder, under a name of its own (never over an existing file); a web view
// has a few downloads under way at most.
void watch_downloads(WebKitWebContext* context);

}  // namespace webshell::gtk
