// The test build's certificate authority, trusted besides the system's roots.
#pragma once

#include <webkit2/webkit2.h>

namespace webshell::gtk {

// When the build trusts a test certificate authority and `certificate` (the
// chain presented for `failing_uri`) verifies against it for that host, allows
// the certificate for the host on `context` and answers true. TLS errors are
// never ignored otherwise.
bool trust_test_certificate(WebKitWebContext* context, const char* failing_uri, GTlsCertificate* certificate);

}  // namespace webshell::gtk
