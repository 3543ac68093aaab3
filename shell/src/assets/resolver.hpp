#pragma once
// Answers requests of the local scheme from the asset store.
#include <optional>
#include <string>
#include <string_view>

#include "assets/store.hpp"
#include "framework/scheme.hpp"

namespace vortell::assets {

// The request path (after the scheme prefix, cut at "?"/"#", one trailing "/" removed,
// percent-decoded, "index.html" when empty, one leading "/" removed).
std::string request_path(std::string_view uri, std::string_view scheme_prefix);
// Store key of a path: parts split at "/" and "\", empty and "." parts dropped, ".." kept.
std::string store_key(std::string_view path);
// Percent-decoding as UTF-8; invalid sequences become U+FFFD.
std::string percent_decode(std::string_view text);

class Resolver {
public:
    // scheme_prefix: "<scheme>://localhost"; policy: the manifest's content policy, if any.
    Resolver(const AssetStore& store, std::string scheme_prefix, std::optional<std::string> policy)
        : store_(store), prefix_(std::move(scheme_prefix)), policy_(std::move(policy)) {}

    framework::SchemeResponse resolve(const std::string& uri, const std::string& origin) const;

private:
    std::optional<std::string> served_key(const std::string& path) const;

    const AssetStore& store_;
    std::string prefix_;
    std::optional<std::string> policy_;
};

}  // namespace vortell::assets
