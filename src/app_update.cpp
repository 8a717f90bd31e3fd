#include "app_update.hpp"

namespace client {

// Replaced by the real check together with the updater.
webshell::Status check_update(webshell::ClientHandle, bool) {
  return webshell::make_error("the updater is not part of this build yet");
}

}  // namespace client
