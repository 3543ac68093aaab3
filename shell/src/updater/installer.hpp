#pragma once
// Hands a verified package to the system's installer.
#include "updater.hpp"

namespace vortell::updater {

// Writes the package to a temporary file and starts its installer without waiting for it.
// The caller then ends the program (exit status 0). Throws UpdateError when nothing started.
void start_installer(const VerifiedPackage& package);

}  // namespace vortell::updater
