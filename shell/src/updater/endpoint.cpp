/*
 * Checks that updater endpoints are https URLs and fills an endpoint template's four variables
 * with percent-encoded values.
 */
#include "endpoint.hpp"

#include <algorithm>
#include <cctype>

#include "error.hpp"

namespace vortell::updater {
namespace {

void replace_all(std::string& text, std::string_view needle, std::string_view value) {
    // The search resumes after the inserted value, so a value that contains the needle is not
    // replaced again.
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + value.size())) {
        text.replace(at, needle.size(), value);
    }
}

bool starts_with_https(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    }
    const char first_host_char = url[kScheme.size()];
    return first_host_char != '/' && first_host_char != '?' && first_host_char != '#';
}

}  // namespace

void require_secure_endpoints(const std::vector<std::string>& endpoints) {
    if (endpoints.empty()) throw UpdateError("Updater does not have any endpoints set.");
    if (!std::all_of(endpoints.begin(), endpoints.end(), [](const std::string& e) { return starts_with_https(e); })) {
        throw UpdateError("The configured updater endpoint must use a secure protocol like `https`.");
    }
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Example: "x86_64" stays as it is, while "1.0/a b" becomes "1.0%2Fa%20b".
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string fill_endpoint(std::string_view url_template, const EndpointVariables& vars) {
    const std::pair<std::string_view, const std::string*> variables[] = {
        {"current_version", &vars.current_version},
        {"target", &vars.target},
        {"arch", &vars.arch},
        {"bundle_type", &vars.bundle_type},
    };
    std::string url(url_template);
    for (const auto& [name, value] : variables) {
        replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", percent_encode(*value));
    }
    for (const auto& [name, value] : variables) {
        replace_all(url, "{{" + std::string(name) + "}}", percent_encode(*value));
    }
    return url;
}

}  // namespace vortell::updater
