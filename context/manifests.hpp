// The permission manifests of the shell's core and of its services.
#pragma once

#include "webshell/acl.hpp"

namespace context {

webshell::ManifestTable build_manifest_table();

}  // namespace context
