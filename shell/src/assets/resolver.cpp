/*
 * Turns a scheme request into a response. request_path strips the prefix, query and fragment and
 * percent-decodes the rest. served_key tries several store keys derived from that path. resolve
 * decompresses the asset found and picks its content type; for HTML pages, when a policy is
 * configured, it also fills in nonces and adds a Content-Security-Policy header. Every response
 * carries the caller's origin in Access-Control-Allow-Origin.
 */
#include "assets/resolver.hpp"

#include <vector>

#include "assets/content_policy.hpp"
#include "assets/content_type.hpp"

namespace vortell::assets {
namespace {

// Gives the value of one hex digit in either case, or -1 for any other character.
int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Copies valid UTF-8 sequences and writes U+FFFD for each maximal invalid subpart.
std::string repair_utf8(const std::string& bytes) {
    static const std::string kReplacement = "\xef\xbf\xbd";
    std::string out;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        unsigned char b = at(i);
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) { out += static_cast<char>(b); ++i; continue; }
        // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes, fall to the else branch
        // and become one U+FFFD each. E0, ED, F0 and F4 narrow the second byte's range to shut out
        // overlong forms, surrogates and values above U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b >= 0xE0 && b <= 0xEF) { need = 2; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
        else if (b >= 0xF0 && b <= 0xF4) { need = 3; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
        else { out += kReplacement; ++i; continue; }
        std::size_t j = 1;
        for (; j <= need && i + j < bytes.size(); ++j) {
            unsigned char c = at(i + j);
            if (j == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
        }
        // A short or broken sequence consumes the lead plus the valid continuation bytes read so
        // far as a single U+FFFD. So "\xE2\x82" at the end gives one replacement, while "\xE0\x80"
        // gives two, because 80 is outside E0's range of A0 to BF.
        if (j == need + 1) {
            out.append(bytes, i, need + 1);
            i += need + 1;
        } else {
            out += kReplacement;
            i += j;
        }
    }
    return out;
}

framework::SchemeResponse respond(int status, std::string content_type, std::vector<std::uint8_t> body,
                                  const std::string& origin) {
    framework::SchemeResponse response;
    response.status = status;
    response.headers.emplace_back("Access-Control-Allow-Origin", origin);
    response.headers.emplace_back("Content-Type", std::move(content_type));
    response.body = std::move(body);
    return response;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a "%" followed by two hex digits is decoded. "%4" and "%zz" are copied literally,
        // and "%ff" decodes to a byte that repair_utf8 turns into U+FFFD.
        if (text[i] == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return repair_utf8(bytes);
}

std::string request_path(std::string_view uri, std::string_view scheme_prefix) {
    if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
    // A URI that lacks the prefix gives an empty path, and so "index.html".
    std::string_view path = uri.starts_with(scheme_prefix) ? uri.substr(scheme_prefix.size()) : std::string_view{};
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    if (decoded.empty()) return "index.html";
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

std::string store_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::optional<std::string> Resolver::served_key(const std::string& path) const {
    // Candidates are tried in order, ending with the root page. Path "docs" tries "/docs",
    // "/docs.html", "/docs/index.html" and then "/index.html", so any unknown path is served the
    // index when one exists.
    for (const auto& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        auto key = store_key(candidate);
        if (store_.contains(key)) return key;
    }
    return std::nullopt;
}

framework::SchemeResponse Resolver::resolve(const std::string& uri, const std::string& origin) const {
    const std::string path = request_path(uri, prefix_);
    auto key = served_key(path);
    std::optional<std::vector<std::uint8_t>> body;
    if (key) body = store_.get(*key);
    // A missing key and a stream that fails to decompress both get a 500 answer with a plain-text
    // message.
    if (!body) {
        std::string text = "asset not found: " + path;
        return respond(500, "text/plain", {text.begin(), text.end()}, origin);
    }

    // The type is derived from the request path, not the matched key. So "docs" served from
    // "/docs.html" relies on sniffing the HTML opening, or on the text/html default.
    auto type = content_type(path, *body);
    if (key->ends_with(".html") && policy_) {
        auto secured = secure_page(std::string(body->begin(), body->end()), *policy_, store_.hashes_for_page(*key));
        auto response = respond(200, std::move(type), {secured.page.begin(), secured.page.end()}, origin);
        response.headers.emplace_back("Content-Security-Policy", std::move(secured.policy));
        return response;
    }
    return respond(200, std::move(type), std::move(*body), origin);
}

}  // namespace vortell::assets
