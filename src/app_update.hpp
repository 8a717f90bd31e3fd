// The client's self-update check.
#pragma once

#include "webshell/app.hpp"

namespace client {

// Asks the release server for a newer version; offers it; on consent
// downloads, verifies and installs it (the process then ends with code 0).
// `silent` only decides whether "nothing new" is told to the user.
webshell::Status check_update(webshell::ClientHandle handle, bool silent);

}  // namespace client
