/*
 * Parses Content-Security-Policy text into ordered directives, then rewrites a served page for
 * each response. secure_page replaces each script placeholder, and then each style placeholder,
 * with a fresh nonce. merge_sources then adds 'self', those nonces and the matching hash sources
 * to script-src or style-src before the policy is serialised again. The policy text is parsed
 * afresh on every call, so responses share no policy state.
 */
#include "assets/content_policy.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vortell::assets {
namespace {

// Splits on any whitespace, and runs of it yield no empty words, so "  a  b " gives two words.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// Replaces each occurrence of `placeholder` with its own fresh nonce; returns the nonces in order.
std::vector<std::string> replace_placeholders(std::string& page, std::string_view placeholder,
                                             const std::function<std::string()>& make_nonce) {
    std::vector<std::string> nonces;
    std::size_t at = 0;
    while ((at = page.find(placeholder, at)) != std::string::npos) {
        nonces.push_back(make_nonce());
        page.replace(at, placeholder.size(), nonces.back());
        // Resuming after the inserted nonce keeps the scan from searching the nonce text itself.
        at += nonces.back().size();
    }
    return nonces;
}

void merge_sources(ContentPolicy& policy, const std::string& directive, const std::vector<std::string>& nonces,
                   const std::vector<HashSource>& hashes, HashKind kind) {
    bool has_hash = std::any_of(hashes.begin(), hashes.end(), [&](const HashSource& h) { return h.kind == kind; });
    // A directive is touched only when there is something to add, so a page without placeholders
    // or matching hashes leaves the policy as parsed.
    if (nonces.empty() && !has_hash) return;
    auto& sources = policy.sources(directive);
    // 'self' is added only when absent, and it goes after any sources the directive already had.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
    for (const auto& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
    for (const auto& hash : hashes)
        if (hash.kind == kind) sources.push_back(hash.source);
}

}  // namespace

ContentPolicy ContentPolicy::parse(std::string_view text) {
    ContentPolicy policy;
    std::size_t start = 0;
    // Using <= lets the text after the last ";" be parsed. Empty pieces, such as those from "a;;b"
    // or a trailing ";", give no directive, and repeated names stay as separate entries.
    while (start <= text.size()) {
        auto end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        auto parts = words(text.substr(start, end - start));
        if (!parts.empty()) {
            Directive directive{parts.front(), {}};
            directive.sources.assign(parts.begin() + 1, parts.end());
            policy.directives_.push_back(std::move(directive));
        }
        start = end + 1;
    }
    return policy;
}

std::vector<std::string>& ContentPolicy::sources(const std::string& directive) {
    // The first directive with this name wins; the lookup is a linear scan.
    for (auto& d : directives_)
        if (d.name == directive) return d.sources;
    directives_.push_back({directive, {}});
    return directives_.back().sources;
}

std::string ContentPolicy::serialise() const {
    std::string out;
    for (const auto& d : directives_) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& source : d.sources) out += " " + source;
    }
    return out;
}

std::string fresh_nonce() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<char*>(&value);
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked or be interrupted, so it is repeated until all 8
    // bytes are set. Any other error throws.
    while (filled < sizeof value) {
        ssize_t n = getrandom(bytes + filled, sizeof value - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("random source failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return std::to_string(value);
}

SecuredPage secure_page(std::string page, std::string_view policy_text, const std::vector<HashSource>& hashes,
                        const std::function<std::string()>& make_nonce) {
    auto policy = ContentPolicy::parse(policy_text);
    auto script_nonces = replace_placeholders(page, kScriptNoncePlaceholder, make_nonce);
    merge_sources(policy, "script-src", script_nonces, hashes, HashKind::Script);
    auto style_nonces = replace_placeholders(page, kStyleNoncePlaceholder, make_nonce);
    merge_sources(policy, "style-src", style_nonces, hashes, HashKind::Style);
    return {std::move(page), policy.serialise()};
}

}  // namespace vortell::assets
