#pragma once
// Installers delivered inside a ZIP archive: the first ".exe" or ".msi" entry is the installer.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vortell::updater {

struct ArchivedInstaller {
    std::string name;                // entry name inside the archive
    std::vector<std::uint8_t> bytes; // uncompressed, CRC-checked
};

// Throws UpdateError("invalid updater binary format") when the archive holds no installer, and
// a more specific UpdateError when it is damaged.
ArchivedInstaller installer_from_zip(std::span<const std::uint8_t> archive);

}  // namespace vortell::updater
