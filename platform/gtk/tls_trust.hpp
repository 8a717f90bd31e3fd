// The test build's fixture servers, trusted by the web views from the start.
#pragma once

#include <webkit2/webkit2.h>

namespace webshell::gtk {

// In a test build: the fixture servers' certificate, when the build's test
// certificate authority signed it, is allowed on `context` for every host
// that it names, before the first page loads (so a test build loads its pages
// as a production build does). Otherwise nothing. TLS errors are never
// ignored.
void trust_test_certificate(WebKitWebContext* context);

}  // namespace webshell::gtk
