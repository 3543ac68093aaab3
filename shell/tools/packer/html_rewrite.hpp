#pragma once
// Build-time treatment of a carried HTML page, found with a real HTML parser (gumbo):
// each inline <style> element gets the style-nonce placeholder attribute, and each script
// element with text gets a CSP hash source.
#include <string>
#include <string_view>
#include <vector>

namespace vortell::packer {

// "'sha256-<base64 of SHA-256 of text>'" — the text with line breaks normalised as a browser's
// HTML parser sees them (CR LF and lone CR become LF).
std::string csp_script_hash(std::string_view text);

struct RewrittenPage {
    std::string html;
    std::vector<std::string> script_hashes;  // in document order
};

RewrittenPage rewrite_page(std::string_view html);

}  // namespace vortell::packer
