/*
 * Parses, prints and orders semantic versions. SemVer::parse first cuts off build metadata after
 * the first '+', then the pre-release after the first '-' of what remains, and then requires
 * exactly three numeric core parts. compare_precedence orders by the core numbers and then by
 * pre-release identifiers, ignoring build metadata. operator== additionally requires equal build
 * lists.
 */
#include "semver.hpp"

#include <algorithm>

namespace vortell::updater {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// "0" is allowed but "01" is rejected. The overflow test runs before the multiply: with value
// 1844674407370955161, digit 5 is accepted (giving UINT64_MAX) while digit 6 is rejected.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Always returns at least one part and keeps empty pieces: "1..2" gives {"1","","2"} and "" gives
// {""}. This is why callers reject empty parts.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Identifiers are non-empty runs of [0-9A-Za-z-]; numeric pre-release identifiers have no leading zero.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    std::vector<std::string> out;
    for (std::string_view part : split(s, '.')) {
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
        // Build identifiers (flag false) may keep leading zeros such as "001". In a pre-release,
        // "01" is rejected, while "0a" passes because it is not all digits.
        if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
        out.emplace_back(part);
    }
    return out;
}

int compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        // With no leading zeros, a shorter number is smaller, and equal lengths compare lexically.
        // So "9" is less than "10".
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers sort first
    // Non-numeric identifiers compare bytewise in ASCII, so "Beta" sorts before "alpha".
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '.';
        out += parts[i];
    }
    return out;
}

}  // namespace

// Because '+' is cut first, a '-' inside build metadata never starts a pre-release. Example:
// "1.2.3-rc.1+x" gives build {"x"} and pre-release {"rc","1"}, while "1.0.0+b-5" has no
// pre-release.
std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    const std::size_t plus = core.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(core.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        core = core.substr(0, plus);
    }
    // Only the first '-' splits, so later hyphens stay inside identifiers: "1.0.0-x-y" gives
    // {"x-y"}.
    const std::size_t dash = core.find('-');
    if (dash != std::string_view::npos) {
        auto pre = parse_identifiers(core.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.prerelease = std::move(*pre);
        core = core.substr(0, dash);
    }
    const auto numbers = split(core, '.');
    if (numbers.size() != 3) return std::nullopt;
    const auto major = parse_number(numbers[0]);
    const auto minor = parse_number(numbers[1]);
    const auto patch = parse_number(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Rebuilds the text from parsed parts, so parsing "1.2.3-rc.1+x" prints the same string.
std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!prerelease.empty()) out += '-' + join(prerelease);
    if (!build.empty()) out += '+' + join(build);
    return out;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release ranks above any of its pre-releases.
    if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
    const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const int c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
    }
    // When the shared identifiers are equal, the longer list ranks higher: "1.0.0-alpha" is lower
    // than "1.0.0-alpha.1".
    if (a.prerelease.size() != b.prerelease.size()) return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
    return 0;
}

// "1.0.0+a" and "1.0.0+b" have equal precedence but are not equal.
bool operator==(const SemVer& a, const SemVer& b) {
    return compare_precedence(a, b) == 0 && a.build == b.build;
}

}  // namespace vortell::updater
