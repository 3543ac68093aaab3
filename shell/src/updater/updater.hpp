#pragma once
// The update installer: asks the endpoints for a release, downloads it, and hands out the bytes
// only once their minisign signature checks out against the configured public key.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.hpp"
#include "platform.hpp"
#include "semver.hpp"

namespace vortell::updater {

inline constexpr const char* kUpdaterName = "vortell-updater";
inline constexpr const char* kUpdaterVersion = "1.0.0";

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // URL templates
    std::string pubkey;                  // Base64 of a minisign public key file
};

struct CheckOptions {
    Headers headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    std::optional<std::string> target;  // replaces the operating system in the template and keys
    bool allow_downgrades = false;
    std::optional<std::string> ca_file;  // test and tool use only: an extra trust anchor
};

struct UpdateDescriptor {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    nlohmann::json raw_json;
    std::string download_url;
    std::string signature;
    // The request settings of the check, reused for the download.
    CheckOptions options;
};

struct DownloadStarted {
    std::optional<std::uint64_t> content_length;
};
struct DownloadProgress {
    std::size_t chunk_length;
};
struct DownloadFinished {};
using DownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;
using DownloadSink = std::function<void(const DownloadEvent&)>;

// Package bytes whose signature was verified. Only Updater::download makes one, so nothing
// unverified can reach the installer.
class VerifiedPackage {
public:
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    friend class Updater;
    explicit VerifiedPackage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::vector<std::uint8_t> bytes_;
};

class Updater {
public:
    Updater(UpdaterSettings settings, std::string current_version, Platform platform = current_platform());

    // An update when one is offered; nothing when there is none. Throws UpdateError.
    std::optional<UpdateDescriptor> check(const CheckOptions& options = {}) const;

    // Downloads and verifies; throws UpdateError (nothing is returned unverified).
    VerifiedPackage download(const UpdateDescriptor& update, const DownloadSink& sink = {}) const;

    const Platform& platform() const { return platform_; }

private:
    UpdaterSettings settings_;
    std::string current_version_;
    Platform platform_;
};

HttpSettings http_settings_for(const CheckOptions& options);

}  // namespace vortell::updater
