// Content policy text and the per-response page rewrite.
#include <gtest/gtest.h>

#include <regex>

#include "assets/content_policy.hpp"
#include "manifest.hpp"

using vortell::assets::ContentPolicy;
using vortell::assets::HashKind;
using vortell::assets::secure_page;

// The service URL gives the https and wss sources in default-src and connect-src; the exact length
// and the parse/serialise round trip pin the text down to the byte.
TEST(ContentPolicy, ManifestPolicyHasSixDirectivesInOrder) {
    const auto text = vortell::content_policy_for("https://chat.vortellchat.io/");
    EXPECT_EQ(text,
              "default-src 'self' https://chat.vortellchat.io wss://chat.vortellchat.io; "
              "img-src 'self' https: data: blob:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self' https://chat.vortellchat.io; "
              "connect-src 'self' https://chat.vortellchat.io wss://chat.vortellchat.io; frame-ancestors 'none'");
    EXPECT_EQ(text.size(), 286u);
    EXPECT_EQ(ContentPolicy::parse(text).serialise(), text);
    // A development build against a plain-http service pairs it with ws://.
    EXPECT_NE(vortell::content_policy_for("http://localhost:8787/").find("connect-src 'self' http://localhost:8787 ws://localhost:8787"),
              std::string::npos);
}

TEST(ContentPolicy, ParsesLooseTextIntoDirectives) {
    // Extra spaces, the empty segment between ";;" and the trailing ";" are dropped; serialise
    // joins directives with "; " and sources with single spaces.
    auto policy = ContentPolicy::parse("  default-src   'self' ;;img-src data:;  frame-ancestors 'none';");
    ASSERT_EQ(policy.directives().size(), 3u);
    EXPECT_EQ(policy.directives()[0].name, "default-src");
    EXPECT_EQ(policy.directives()[0].sources, std::vector<std::string>{"'self'"});
    EXPECT_EQ(policy.serialise(), "default-src 'self'; img-src data:; frame-ancestors 'none'");
}

TEST(SecurePage, EachPlaceholderGetsItsOwnNonceInItsDirective) {
    int counter = 0;
    // The counter makes nonces predictable: "1", "2", "3" in the order secure_page asks for them.
    auto nonce = [&] { return std::to_string(++counter); };
    const std::vector<vortell::assets::HashSource> hashes = {{HashKind::Script, "'sha256-A'"},
                                                             {HashKind::Script, "'sha256-B'"}};
    auto page = secure_page(
        "<style nonce=\"__KOVRA_STYLE_NONCE__\"></style><script nonce=\"__KOVRA_SCRIPT_NONCE__\"></script>"
        "<style nonce=\"__KOVRA_STYLE_NONCE__\"></style>",
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src data:", hashes, nonce);
    // Script placeholders are replaced first, then style placeholders.
    EXPECT_EQ(page.page, "<style nonce=\"2\"></style><script nonce=\"1\"></script><style nonce=\"3\"></style>");
    // Nonces are appended to the existing style-src in page order; script-src is absent, so a new
    // one is added at the end with 'self', its nonce, then the hashes in the order given.
    EXPECT_EQ(page.policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-2' 'nonce-3'; img-src data:; "
              "script-src 'self' 'nonce-1' 'sha256-A' 'sha256-B'");
}

TEST(SecurePage, PolicyUntouchedWithoutNoncesOrHashes) {
    const std::string policy = "default-src 'self'; script-src https://x.example";
    // No nonce generator is passed, so the default is used; with no placeholders and no hashes the
    // policy comes back unchanged.
    auto page = secure_page("<p>plain</p>", policy, {});
    EXPECT_EQ(page.policy, policy);
    EXPECT_EQ(page.page, "<p>plain</p>");
    // Hashes alone add 'self' where it is missing.
    auto hashed = secure_page("<p></p>", policy, {{HashKind::Script, "'sha256-C'"}});
    // script-src already exists but lacks 'self', so 'self' is appended after its own sources,
    // followed by the hash.
    EXPECT_EQ(hashed.policy, "default-src 'self'; script-src https://x.example 'self' 'sha256-C'");
}

// With the default generator a nonce is decimal with no leading zero unless it is exactly "0", and
// two calls yield different pages.
TEST(SecurePage, RealNoncesAreFreshDecimalNumbers) {
    auto a = secure_page("<style nonce=\"__KOVRA_STYLE_NONCE__\">", "style-src 'self'", {});
    auto b = secure_page("<style nonce=\"__KOVRA_STYLE_NONCE__\">", "style-src 'self'", {});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(a.page, match, std::regex("nonce=\"([0-9]+)\"")));
    EXPECT_TRUE(match[1].str() == "0" || match[1].str()[0] != '0');
    EXPECT_NE(a.page, b.page);
    // The nonce is appended to the existing style-src as 'nonce-N'.
    EXPECT_EQ(a.policy, "style-src 'self' 'nonce-" + match[1].str() + "'");
}
