/*
 * Turns an endpoint body into a ReleaseManifest and picks its download. parse_release_manifest
 * checks the types of the known fields and keeps the whole parsed document in `raw`.
 * choose_download then tries the platform keys against the `platforms` map, and uses the top-level
 * fields only when there is no `platforms` object. Both functions report failures as UpdateError.
 */
#include "release.hpp"

#include "error.hpp"

namespace vortell::updater {
namespace {

using nlohmann::json;

[[noreturn]] void unreadable(const std::string& why) {
    throw UpdateError("Could not read the release JSON: " + why);
}

// A missing key and a null value both mean absent, and any other non-string value throws. `where`
// is placed directly before "is not a string", so it must be empty or end with a space.
std::optional<std::string> optional_string(const json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) unreadable("`" + std::string(key) + "` " + where + "is not a string");
    return it->get<std::string>();
}

}  // namespace

ReleaseManifest parse_release_manifest(std::string_view body) {
    // With exceptions disabled, invalid JSON yields a discarded value instead of throwing.
    json raw = json::parse(body, nullptr, false);
    if (raw.is_discarded()) unreadable("the body is not valid JSON");
    if (!raw.is_object()) unreadable("the body is not a JSON object");

    ReleaseManifest m;
    std::optional<std::string> version = optional_string(raw, "version", "");
    // "name" is read only when "version" is missing or null. A non-string "version" has already
    // thrown.
    if (!version) version = optional_string(raw, "name", "");
    if (!version) unreadable("`version` is missing");
    const auto parsed = SemVer::parse(*version);
    // Example: "v1.2.3" or "1.2" are rejected here.
    if (!parsed) unreadable("`" + *version + "` is not a semantic version");
    m.version = *parsed;
    m.notes = optional_string(raw, "notes", "");
    m.pub_date = optional_string(raw, "pub_date", "");
    m.url = optional_string(raw, "url", "");
    m.signature = optional_string(raw, "signature", "");

    // A null `platforms` is treated like a missing one, which leaves the top-level url and
    // signature in effect.
    if (const auto it = raw.find("platforms"); it != raw.end() && !it->is_null()) {
        if (!it->is_object()) unreadable("`platforms` is not an object");
        std::map<std::string, PlatformRelease> platforms;
        for (const auto& [key, entry] : it->items()) {
            if (!entry.is_object()) unreadable("`platforms." + key + "` is not an object");
            const std::string where = "of `platforms." + key + "` ";
            platforms[key] = PlatformRelease{optional_string(entry, "url", where), optional_string(entry, "signature", where)};
        }
        m.platforms = std::move(platforms);
    }
    m.raw = std::move(raw);
    return m;
}

DownloadChoice choose_download(const ReleaseManifest& manifest, const std::vector<std::string>& platform_keys) {
    std::optional<std::string> url = manifest.url;
    std::optional<std::string> signature = manifest.signature;
    // When `platforms` is present, the top-level url and signature are dropped even if the chosen
    // entry lacks them, so the checks below can then fail.
    if (manifest.platforms) {
        const PlatformRelease* chosen = nullptr;
        for (const auto& key : platform_keys) {
            if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
                chosen = &it->second;
                break;
            }
        }
        if (!chosen) {
            std::string tried;
            // Example: keys {"linux-x86_64-deb","linux-x86_64"} give "`linux-x86_64-deb`,
            // `linux-x86_64`".
            for (const auto& key : platform_keys) tried += (tried.empty() ? "`" : ", `") + key + "`";
            throw UpdateError("None of the fallback platforms " + tried +
                              " were found in the response `platforms` object");
        }
        url = chosen->url;
        signature = chosen->signature;
    }
    // These checks run after selection, so they apply to whichever source was chosen.
    if (!url) throw UpdateError("the `url` field was not set on the updater response");
    if (!signature) throw UpdateError("the `signature` field was not set on the updater response");
    return DownloadChoice{*url, *signature};
}

}  // namespace vortell::updater
