// A browser's own keys in a web view: reload, history, zoom and print.
#pragma once

#include <webkit2/webkit2.h>

namespace webshell::gtk {

// Makes `view` serve the browser keys for its page while it has the keyboard
// focus: Ctrl+R and F5 reload; Ctrl+Shift+R, Ctrl+F5 and Shift+F5 reload
// bypassing the cache; Alt+Left goes back and Alt+Right forward; Ctrl with
// plus, minus or 0, and Ctrl with the wheel, zoom; Ctrl+P prints.
void serve_browser_keys(WebKitWebView* view);

}  // namespace webshell::gtk
