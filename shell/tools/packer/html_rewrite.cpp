/*
 * Finds script and style elements with gumbo and changes the page text in one way only. Each style
 * tag without a nonce attribute gets the placeholder attribute inserted right after its name, and
 * all other bytes stay as written. walk visits elements in document order, and one pass both
 * hashes script text and records byte offsets into the input. Insertions are made last, from the
 * highest offset down, because gumbo's offsets point into the unchanged input.
 */
#include "html_rewrite.hpp"

#include <gumbo.h>
#include <sodium.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "assets/content_policy.hpp"

namespace vortell::packer {
namespace {

// Example: "a\r\nb\rc" becomes "a\nb\nc". A CR LF pair counts as one break because the LF is
// skipped.
std::string normalise_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Source text of an element's children exactly as written (script and style are raw text).
std::string raw_text(const GumboElement& element) {
    // original_text is the source as written, so character references inside a script are hashed
    // undecoded. Comment children are left out.
    std::string out;
    for (unsigned i = 0; i < element.children.length; ++i) {
        auto* child = static_cast<const GumboNode*>(element.children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
            child->type == GUMBO_NODE_WHITESPACE)
            out.append(child->v.text.original_text.data, child->v.text.original_text.length);
    }
    return out;
}

void walk(const GumboNode* node, const std::function<void(const GumboElement&)>& visit) {
    // Only the document, elements and templates have children to visit. Text and comment nodes end
    // the recursion here.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE && node->type != GUMBO_NODE_DOCUMENT)
        return;
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    // Each element is visited before its children, which gives document order.
    if (node->type != GUMBO_NODE_DOCUMENT) visit(node->v.element);
    for (unsigned i = 0; i < children.length; ++i) walk(static_cast<const GumboNode*>(children.data[i]), visit);
}

}  // namespace

std::string csp_script_hash(std::string_view text) {
    // sodium_init may be called again after a first success, so only a negative result counts as
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    auto normalised = normalise_newlines(text);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(normalised.data()), normalised.size());
    // 32 digest bytes encode to 44 Base64 characters, and the macro also counts the terminating
    // NUL.
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

RewrittenPage rewrite_page(std::string_view html) {
    // The custom deleter frees the parse tree even when csp_script_hash throws during the walk.
    std::unique_ptr<GumboOutput, std::function<void(GumboOutput*)>> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
        [](GumboOutput* out) { gumbo_destroy_output(&kGumboDefaultOptions, out); });

    RewrittenPage page;
    std::vector<std::size_t> style_tag_name_ends;  // where to insert the nonce attribute
    walk(output->document, [&](const GumboElement& element) {
        if (element.tag == GUMBO_TAG_SCRIPT) {
            auto text = raw_text(element);
            // A script with no text, such as one with only a src attribute, gets no hash.
            // Whitespace-only text is still hashed.
            if (!text.empty()) page.script_hashes.push_back(csp_script_hash(text));
        } else if (element.tag == GUMBO_TAG_STYLE && element.original_tag.length > 0 &&
                   !gumbo_get_attribute(&element.attributes, "nonce")) {
            // original_tag.data points into html itself, so subtracting gives a byte offset. For
            // example, a tag at 100 gives an insertion point of 106, just after "<style".
            auto start = static_cast<std::size_t>(element.original_tag.data - html.data());
            style_tag_name_ends.push_back(start + std::string_view("<style").size());
        }
    });

    page.html.assign(html);
    // Descending order: inserting at 50 before 10 leaves offset 10 valid, while the reverse order
    // would shift the later point.
    std::sort(style_tag_name_ends.rbegin(), style_tag_name_ends.rend());
    const std::string attribute = " nonce=\"" + std::string(assets::kStyleNoncePlaceholder) + "\"";
    for (auto at : style_tag_name_ends) page.html.insert(at, attribute);
    return page;
}

}  // namespace vortell::packer
