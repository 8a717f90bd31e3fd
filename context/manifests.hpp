// The permission manifests of the shell's core and of its services.
#pragma once

#include "webshell/bridge/acl.hpp"

namespace context {

webshell::bridge::ManifestTable build_manifest_table();

}  // namespace context
