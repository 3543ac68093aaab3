#pragma once
// The release manifest an update endpoint answers with, and the choice of its download.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semver.hpp"

namespace vortell::updater {

struct PlatformRelease {
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

struct ReleaseManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PlatformRelease>> platforms;
    std::optional<std::string> url;        // used when "platforms" is absent
    std::optional<std::string> signature;  // used when "platforms" is absent
    nlohmann::json raw;
};

// Reads an endpoint's body; throws UpdateError when it is not a release manifest.
ReleaseManifest parse_release_manifest(std::string_view body);

struct DownloadChoice {
    std::string url;
    std::string signature;
};

// The entry of the first platform key present, or the top-level url and signature.
DownloadChoice choose_download(const ReleaseManifest& manifest, const std::vector<std::string>& platform_keys);

}  // namespace vortell::updater
