#pragma once
// Hands a verified package to the system's installer and ends the program.
#include "updater.hpp"

namespace vortell::updater {

// Writes the package to a private temporary file, starts its installer without waiting for it
// and ends the program with status 0. Returns only by throwing UpdateError.
[[noreturn]] void install(const VerifiedPackage& package);

}  // namespace vortell::updater
