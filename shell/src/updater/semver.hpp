#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence ordering.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortell::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers after "-"
    std::vector<std::string> build;       // dot-separated identifiers after "+", no precedence

    // Strict parse; nothing on malformed text.
    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;
};

// <0, 0, >0 by semver precedence (build metadata ignored).
int compare_precedence(const SemVer& a, const SemVer& b);

// Identical versions, build metadata included.
bool operator==(const SemVer& a, const SemVer& b);

}  // namespace vortell::updater
