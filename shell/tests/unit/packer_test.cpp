// The build-time packer: page rewrite with a real HTML parser, hashes, the store format.
#include <gtest/gtest.h>

#include "assets/store.hpp"
#include "html_rewrite.hpp"
#include "store_writer.hpp"

using vortell::packer::csp_script_hash;
using vortell::packer::rewrite_page;

TEST(ScriptHash, MatchesTheBrowserForm) {
    // The example of the CSP specification for <script>alert('Hello, world.');</script>.
    EXPECT_EQ(csp_script_hash("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
    // 53 characters: two quotes, the "sha256-" prefix of 7 and 44 base64 characters for a 32-byte
    // digest.
    EXPECT_EQ(csp_script_hash("a();\r\nb();\rc();").size(), 53u);
    // Browsers see CR LF and lone CR as LF.
    EXPECT_EQ(csp_script_hash("a();\r\nb();\rc();"), csp_script_hash("a();\nb();\nc();"));
}

// The placeholder nonce is added to each style element the HTML parser sees as an element: in
// head, in upper case, inside svg.
TEST(RewritePage, MarksEveryInlineStyleElementAndNothingElse) {
    const std::string html =
        "<!DOCTYPE html><html><head><style>a{}</style>\n"
        "<!-- <style>commented</style> -->\n"
        "<script>var s = '<style>not markup</style>';</script>\n"
        "<STYLE media=\"print\">b{}</STYLE>\n"
        "<style nonce=\"__KOVRA_STYLE_NONCE__\">c{}</style></head>\n"
        "<body><svg><style>circle{}</style></svg><textarea><style></textarea></body></html>";
    // Left untouched: text in a comment, inside a script string or inside a textarea, and a style
    // that already carries the placeholder, which is not marked twice.
    auto page = rewrite_page(html);
    const std::string expected =
        "<!DOCTYPE html><html><head><style nonce=\"__KOVRA_STYLE_NONCE__\">a{}</style>\n"
        "<!-- <style>commented</style> -->\n"
        "<script>var s = '<style>not markup</style>';</script>\n"
        "<STYLE nonce=\"__KOVRA_STYLE_NONCE__\" media=\"print\">b{}</STYLE>\n"
        "<style nonce=\"__KOVRA_STYLE_NONCE__\">c{}</style></head>\n"
        "<body><svg><style nonce=\"__KOVRA_STYLE_NONCE__\">circle{}</style></svg><textarea><style></textarea></body></html>";
    EXPECT_EQ(page.html, expected);
}

// Hashes come from script text alone: an external script with text is hashed, empty scripts are
// skipped, and a script inside a template still counts.
TEST(RewritePage, HashesEachScriptWithTextInDocumentOrder) {
    auto page = rewrite_page(
        "<html><head><script>first();</script><script src=\"/x.js\"></script>"
        "<script src=\"/y.js\">second();</script><script></script></head>"
        "<body><template><script>third();</script></template></body></html>");
    EXPECT_EQ(page.script_hashes,
              (std::vector<std::string>{csp_script_hash("first();"), csp_script_hash("second();"),
                                        csp_script_hash("third();")}));
}

TEST(StoreWriter, StoresIdenticalFilesOnceAndReadsBack) {
    vortell::packer::StoreWriter writer;
    // 5000 identical bytes compress well, so the size check below shows the stored form is
    // compressed.
    const std::vector<std::uint8_t> app(5000, 'a'), other = {'x', 'y'};
    writer.add_file("/a.js", app);
    writer.add_file("/copy/a.js", app);
    writer.add_file("/b.txt", other);
    writer.add_page_hashes("/index.html", {{vortell::assets::HashKind::Script, "'sha256-P'"}});
    writer.add_global_hash({vortell::assets::HashKind::Script, "'sha256-G'"});
    // Three files but two stored copies: identical content under two keys is stored once.
    EXPECT_EQ(writer.stored_copies(), 2u);
    // Adding an existing key again throws, even with the same content.
    EXPECT_THROW(writer.add_file("/b.txt", other), std::invalid_argument);

    auto bytes = writer.serialise();
    auto store = vortell::assets::AssetStore::parse(bytes);
    ASSERT_TRUE(store);
    // Keys come back in sorted order, not in the order they were added.
    EXPECT_EQ(store->keys(), (std::vector<std::string>{"/a.js", "/b.txt", "/copy/a.js"}));
    EXPECT_EQ(*store->get("/copy/a.js"), app);
    EXPECT_EQ(*store->get("/b.txt"), other);
    // Equal data pointers show both keys read the same stored bytes.
    EXPECT_EQ(store->compressed("/a.js").data(), store->compressed("/copy/a.js").data());
    EXPECT_LT(store->compressed("/a.js").size(), 100u);
    EXPECT_FALSE(store->get("/missing"));
    // Global hashes come before the page's own.
    EXPECT_EQ(store->hashes_for_page("/index.html"),
              (std::vector<vortell::assets::HashSource>{{vortell::assets::HashKind::Script, "'sha256-G'"},
                                                        {vortell::assets::HashKind::Script, "'sha256-P'"}}));

    // A damaged store is refused, not read past its end.
    std::string error;
    // Cuts at 4 bytes, at 30 and one byte short of the end must each make parse fail instead of
    // reading past the end.
    for (std::size_t cut : {std::size_t{4}, std::size_t{30}, bytes.size() - 1}) {
        std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        EXPECT_FALSE(vortell::assets::AssetStore::parse(truncated, &error)) << cut;
    }
}
