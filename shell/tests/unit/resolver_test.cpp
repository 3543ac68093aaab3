// The local scheme's request resolver against a store packed from tests/fixtures/site.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "assets/content_type.hpp"
#include "assets/resolver.hpp"
#include "store_writer.hpp"

using vortell::assets::AssetStore;
using vortell::assets::Resolver;

namespace {

// Serves as the resolver's origin, as the requesting origin and as the Access-Control-Allow-Origin
// value expected back.
const std::string kOrigin = "vortell://localhost";
// The page tests expect style nonces to follow 'self' 'unsafe-inline' here and script hashes to
// follow 'self'.
const std::string kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";

// Reads a whole file as bytes; a file that fails to open gives an empty vector.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ResolverTest : public ::testing::Test {
protected:
    // The fixture store is read and parsed once for the suite; the parse result is dereferenced
    // without a check, and the raw bytes are kept alongside the store until teardown.
    static void SetUpTestSuite() {
        bytes_ = new std::vector<std::uint8_t>(read_file(VORTELL_FIXTURE_STORE));
        store_ = new AssetStore(*AssetStore::parse(*bytes_));
    }
    static void TearDownTestSuite() {
        delete store_;
        delete bytes_;
    }
    // Reads a file of the unpacked fixture site, for comparison with served bodies.
    static std::string site_file(const std::string& name) {
        auto bytes = read_file(std::string(VORTELL_FIXTURE_SITE) + "/" + name);
        return {bytes.begin(), bytes.end()};
    }
    static std::vector<std::uint8_t>* bytes_;
    static AssetStore* store_;
};
std::vector<std::uint8_t>* ResolverTest::bytes_ = nullptr;
AssetStore* ResolverTest::store_ = nullptr;

// One request URI and what the resolver must answer for it.
struct Case {
    const char* uri;
    const char* served_file;  // file of the fixture site whose content is answered
    const char* content_type;
    bool page;                // served with a content policy
};

}  // namespace

TEST_F(ResolverTest, AnswersEachRequestWithTheRightFileTypeAndHeaders) {
    // Root with and without a slash, an extensionless page, a directory, a missing file, "../x"
    // and another origin all end up on a page; query, fragment, %2F, "./", "//" and a backslash
    // are normalised onto the stored file.
    const Case cases[] = {
        {"vortell://localhost", "index.html", "text/html", true},
        {"vortell://localhost/", "index.html", "text/html", true},
        {"vortell://localhost/about", "about.html", "text/html", true},
        {"vortell://localhost/admin/", "admin/index.html", "text/html", true},
        {"vortell://localhost/js/missing.js", "index.html", "text/html", true},
        {"vortell://localhost/../x", "index.html", "text/html", true},
        {"vortell://localhost/icons/icon-192.png?v=2#top", "icons/icon-192.png", "image/png", false},
        {"vortell://localhost/downloads/SHA256SUMS.txt", "downloads/SHA256SUMS.txt", "text/plain", false},
        {"vortell://localhost/js%2Fapp.js", "js/app.js", "text/javascript", false},
        {"vortell://localhost/./js//app.js", "js/app.js", "text/javascript", false},
        {"vortell://localhost/js\\app.js", "js/app.js", "text/javascript", false},
        {"vortell://localhost/js/app-copy.js", "js/app-copy.js", "text/javascript", false},
        {"vortell://localhost/icon.svg", "icon.svg", "image/svg+xml", false},
        {"vortell://localhost/data.json", "data.json", "application/json", false},
        {"vortell://localhost/install.sh", "install.sh", "text/x-shellscript", false},
        {"vortell://localhost/LICENSE", "LICENSE", "text/html", false},
        {"https://elsewhere.example/js/app.js", "index.html", "text/html", true},
    };
    const Resolver resolver(*store_, kOrigin, kPolicy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto response = resolver.resolve(c.uri, kOrigin);
        EXPECT_EQ(response.status, 200);
        ASSERT_NE(response.header("Content-Type"), nullptr);
        EXPECT_EQ(*response.header("Content-Type"), c.content_type);
        ASSERT_NE(response.header("Access-Control-Allow-Origin"), nullptr);
        EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), kOrigin);
        // No response may carry Cache-Control.
        EXPECT_EQ(response.header("Cache-Control"), nullptr);
        EXPECT_EQ(response.header("Content-Security-Policy") != nullptr, c.page);
        std::string body(response.body.begin(), response.body.end());
        // Non-page bodies must equal the file byte for byte; page bodies are rewritten with
        // nonces, so only their first 40 bytes are looked for.
        if (!c.page) EXPECT_EQ(body, site_file(c.served_file));
        else EXPECT_NE(body.find(site_file(c.served_file).substr(0, 40)), std::string::npos);
    }
}

TEST_F(ResolverTest, PagesGetFreshStyleNoncesAndTheirScriptHashes) {
    const Resolver resolver(*store_, kOrigin, kPolicy);
    auto first = resolver.resolve("vortell://localhost/", kOrigin);
    auto second = resolver.resolve("vortell://localhost/", kOrigin);
    const std::string policy = *first.header("Content-Security-Policy");
    const std::string body(first.body.begin(), first.body.end());

    // Two inline <style> elements: two different nonces, both in style-src after 'self'.
    std::vector<std::string> nonces;
    // Each match starts after the 7 characters of nonce=" and runs to the next quote; at += 7
    // moves past the match so the search continues.
    for (std::size_t at = 0; (at = body.find("nonce=\"", at)) != std::string::npos; at += 7)
        nonces.push_back(body.substr(at + 7, body.find('"', at + 7) - at - 7));
    ASSERT_EQ(nonces.size(), 2u);
    EXPECT_NE(nonces[0], nonces[1]);
    // The nonces must appear in style-src in the same order as in the body.
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] + "'"),
              std::string::npos)
        << policy;
    // No placeholder may survive the rewrite.
    EXPECT_EQ(body.find("__KOVRA_STYLE_NONCE__"), std::string::npos);
    // The page's one inline script is covered by its hash.
    auto hashes = store_->hashes_for_page("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    // The page's one stored hash must come right after 'self' in script-src.
    EXPECT_NE(policy.find("script-src 'self' " + hashes[0].source), std::string::npos) << policy;
    // Every response gets its own nonces.
    EXPECT_NE(*second.header("Content-Security-Policy"), policy);
}

TEST_F(ResolverTest, WithoutAPolicyPagesAreServedAsStored) {
    // With no policy a page is served as stored: no header, no rewrite, but still typed as HTML.
    const Resolver resolver(*store_, kOrigin, std::nullopt);
    auto response = resolver.resolve("vortell://localhost/about", kOrigin);
    EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
    EXPECT_EQ(*response.header("Content-Type"), "text/html");
}

// The store holds no index.html, so the fallback itself fails and the resolver answers 500.
TEST(ResolverWithoutIndex, AnswersAssetNotFound) {
    vortell::packer::StoreWriter writer;
    writer.add_file("/app.js", {'1'});
    auto bytes = writer.serialise();
    auto store = AssetStore::parse(bytes);
    ASSERT_TRUE(store);
    const Resolver resolver(*store, kOrigin, kPolicy);
    auto response = resolver.resolve("vortell://localhost/nothing/here?x=1", kOrigin);
    EXPECT_EQ(response.status, 500);
    // The message names the path with the query cut and no leading slash, and the CORS header is
    // still sent.
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "asset not found: nothing/here");
    EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), kOrigin);
}

TEST(RequestPath, CutsDecodesAndNormalises) {
    using vortell::assets::request_path;
    using vortell::assets::store_key;
    // request_path maps an empty path or another scheme to index.html, drops a trailing slash,
    // decodes percent escapes to raw bytes, keeps an incomplete escape such as %2 as it is and
    // keeps one slash of a double slash.
    const std::pair<const char*, const char*> paths[] = {
        {"vortell://localhost", "index.html"},
        {"vortell://localhost/?q#f", "index.html"},
        {"vortell://localhost/a/b/", "a/b"},
        {"vortell://localhost/caf%C3%A9.txt", "caf\xc3\xa9.txt"},
        {"vortell://localhost/bad%FF.txt", "bad\xef\xbf\xbd.txt"},
        {"vortell://localhost/half%2", "half%2"},
        {"vortell://localhost//double", "/double"},
        {"other://x/y", "index.html"},
    };
    for (auto [uri, path] : paths) EXPECT_EQ(request_path(uri, "vortell://localhost"), path) << uri;

    // store_key prefixes "/", collapses "//" and "./", turns backslashes into slashes, keeps ".."
    // as it is, and maps "" to "/".
    const std::pair<const char*, const char*> keys[] = {
        {"index.html", "/index.html"}, {"a//b/./c", "/a/b/c"}, {"a\\b", "/a/b"}, {"../x", "/../x"}, {"", "/"}};
    for (auto [path, key] : keys) EXPECT_EQ(store_key(path), key) << path;
}

TEST(ContentType, SignaturesBeforeExtensions) {
    using vortell::assets::content_type;
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // Content is checked before the extension: an HTML body in x.js is text/html even after
    // leading spaces, and an XML prolog is text/xml unless the extension is svg; with no signature
    // and an unknown extension the answer is text/html.
    const std::tuple<const char*, std::string, const char*> cases[] = {
        {"x.bin", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
        {"x.js", "  <!DOCTYPE html><p>", "text/html"},
        {"x.txt", "<?xml version='1.0'?><a/>", "text/xml"},
        {"x.svg", "<?xml version='1.0'?><svg/>", "image/svg+xml"},
        {"x", "#!/usr/bin/env bash\n", "text/x-shellscript"},
        {"x.css", "body{}", "text/css"},
        {"x.mjs", "export {}", "text/javascript"},
        {"x.jsonld", "{}", "application/ld+json"},
        {"x.ico", std::string("\0\0\1\0\1\0", 6), "image/vnd.microsoft.icon"},
        {"pkg.deb", "!<arch>\ndebian-binary   ", "application/vnd.debian.binary-package"},
        {"pkg.rpm", "\xed\xab\xee\xdb\x03\x00", "application/x-rpm"},
        {"app.apk", std::string("PK\3\4\x14\0", 6), "application/zip"},
        {"app.AppImage", "\x7f" "ELF\x02\x01", "application/x-executable"},
        {"notes.unknown", "hello", "text/html"},
        {"x.html", "<htmlx>", "text/html"},
    };
    for (const auto& [path, content, type] : cases) EXPECT_EQ(content_type(path, bytes(content)), type) << path;
}
