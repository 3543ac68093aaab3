#pragma once
// Where the running program stands: operating system, processor and the installer kind it was
// packaged with. These fill the endpoint template and pick the release manifest's platform entry.
#include <string>
#include <vector>

namespace vortell::updater {

struct Platform {
    std::string target;       // "linux", "windows", ...
    std::string arch;         // "x86_64", "aarch64", ...
    std::string bundle_type;  // "deb", "rpm", "appimage", "nsis", "msi", "app" or "unknown"
};

// The platform this program was built for; the bundle type is the packaging marker compiled in.
Platform current_platform();

// "<target>-<arch>-<bundle type>" then "<target>-<arch>"; only the second when the kind is unknown.
std::vector<std::string> platform_keys(const Platform& platform);

}  // namespace vortell::updater
