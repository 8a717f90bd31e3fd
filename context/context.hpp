// The application context that the shell is started with.
#pragma once

#include "webshell/context.hpp"

namespace context {

// The package's own description: the product name (a copy of its own), the
// version parsed from its text, and three constant texts.
webshell::PackageDetails build_package_details();

// Everything compiled in, built once on the context thread. A fixed text that
// does not parse ends that thread with a TaskAbort, which its join reports as
// a failure.
webshell::AppContext build_app_context();

}  // namespace context
