#pragma once
// Content-Security-Policy text: parsing, adding sources, serialising; and the per-response
// rewrite of a carried page (fresh nonces for its placeholders, hash sources merged in).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/store_format.hpp"

namespace vortell::assets {

inline constexpr std::string_view kScriptNoncePlaceholder = "__KOVRA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__KOVRA_STYLE_NONCE__";

class ContentPolicy {
public:
    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };

    // Directives split at ";", each directive's first word is its name, the rest its sources.
    static ContentPolicy parse(std::string_view text);

    // The directive's sources, the directive created (empty, at the end) when missing.
    std::vector<std::string>& sources(const std::string& directive);
    const std::vector<Directive>& directives() const { return directives_; }
    // Name and sources joined by single spaces, directives joined by "; ".
    std::string serialise() const;

private:
    std::vector<Directive> directives_;
};

// A nonce: 8 bytes from the operating system's random source as an unsigned decimal number.
std::string fresh_nonce();

struct SecuredPage {
    std::string page;    // placeholders replaced by nonces
    std::string policy;  // policy with nonces and hashes merged in
};

// Rewrites one served page: each occurrence of a nonce placeholder gets its own nonce, and the
// nonces and the hash sources join script-src / style-src (after 'self').
SecuredPage secure_page(std::string page, std::string_view policy, const std::vector<HashSource>& hashes,
                        const std::function<std::string()>& make_nonce = fresh_nonce);

}  // namespace vortell::assets
