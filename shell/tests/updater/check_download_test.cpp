// Checks and downloads against the local HTTPS release server.
#include <gtest/gtest.h>

#include "updater/error.hpp"
#include "updater/installer.hpp"
#include "updater/updater.hpp"
#include "world.hpp"

namespace vortell::updater {
namespace {

using testing::world;

// Fills {{current_version}} and must come back as the update's current_version.
constexpr const char* kCurrent = "0.9.1";
// From this platform the fallback keys are linux-x86_64-deb and then linux-x86_64, as the
// foreign-key case's message shows.
const Platform kDebPlatform{"linux", "x86_64", "deb"};

// Default options plus the test CA file, so the local server's certificate verifies.
CheckOptions trusting_options() {
    CheckOptions options;
    options.ca_file = world().certs.ca_file.string();
    return options;
}

// The default key is the one the world's releases are signed with.
Updater updater_for(std::vector<std::string> endpoints, const std::string& pubkey = world().right_key.pubkey_setting) {
    return Updater(UpdaterSettings{std::move(endpoints), pubkey}, kCurrent, kDebPlatform);
}

// Assumes the server's request log only grows, so entries from index before onward belong to the
// code under test.
std::vector<std::string> paths_requested_since(std::size_t before) {
    std::vector<std::string> paths;
    const auto requests = world().server->requests();
    for (std::size_t i = before; i < requests.size(); ++i) paths.push_back(requests[i]["url"]);
    return paths;
}

struct CheckCase {
    const char* name;
    std::vector<std::string> endpoints;  // paths on the release server, or full URLs
    bool allow_downgrades;
    const char* expect_version;  // nullptr: no update
    const char* expect_file;     // download URL's file
    const char* expect_error;    // substring; nullptr when the check succeeds
    // The exact paths in request order; an empty list means no request was made.
    std::vector<std::string> expect_requests;
};

TEST(UpdateCheck, AnswersEachServerCase) {
    const auto& w = world();
    const std::string template_tail = "{{target}}/{{current_version}}";
    const std::string refused = "https://localhost:1/";  // nothing listens on port 1
    // 204 stops the search without trying later endpoints; an equal version is never an update; an
    // older one is only with downgrades allowed; non-2xx and transport failures fall through, but
    // an unreadable body stops; an http endpoint anywhere in the list fails before any request.
    const CheckCase cases[] = {
        {"204 means none and stops", {"/u/204/", "/u/generic/"}, false, nullptr, nullptr, nullptr, {"/u/204/linux/0.9.1"}},
        {"equal version is none", {"/u/equal/"}, false, nullptr, nullptr, nullptr, {"/u/equal/linux/0.9.1"}},
        {"older version is none", {"/u/older/"}, false, nullptr, nullptr, nullptr, {"/u/older/linux/0.9.1"}},
        {"older version with downgrades", {"/u/older/"}, true, "0.9.0", "update.deb", nullptr, {"/u/older/linux/0.9.1"}},
        {"equal version even with downgrades", {"/u/equal/"}, true, nullptr, nullptr, nullptr, {"/u/equal/linux/0.9.1"}},
        {"only the generic key", {"/u/generic/"}, false, "1.0.0", "update.deb", nullptr, {"/u/generic/linux/0.9.1"}},
        {"packaging key before generic", {"/u/specific/"}, false, "1.0.0", "update.deb", nullptr, {"/u/specific/linux/0.9.1"}},
        {"top-level url", {"/u/toplevel/"}, false, "1.0.0", "update.deb", nullptr, {"/u/toplevel/linux/0.9.1"}},
        {"only a foreign key", {"/u/foreign/"}, false, nullptr, nullptr,
         "None of the fallback platforms `linux-x86_64-deb`, `linux-x86_64` were found in the response `platforms` object",
         {"/u/foreign/linux/0.9.1"}},
        {"non-2xx falls through", {"/u/404/", "/u/500/", "/u/generic/"}, false, "1.0.0", "update.deb", nullptr,
         {"/u/404/linux/0.9.1", "/u/500/linux/0.9.1", "/u/generic/linux/0.9.1"}},
        {"transport error falls through", {refused, "/u/generic/"}, false, "1.0.0", "update.deb", nullptr,
         {"/u/generic/linux/0.9.1"}},
        {"only non-2xx", {"/u/404/", "/u/500/"}, false, nullptr, nullptr,
         "Could not fetch a valid release JSON from the remote", {"/u/404/linux/0.9.1", "/u/500/linux/0.9.1"}},
        {"last transport error is reported", {refused, "/u/404/"}, false, nullptr, nullptr,
         "error sending request for url (https://localhost:1/linux/0.9.1)", {"/u/404/linux/0.9.1"}},
        {"unreadable body stops the check", {"/u/garbage/", "/u/generic/"}, false, nullptr, nullptr,
         "Could not read the release JSON", {"/u/garbage/linux/0.9.1"}},
        {"plain http is refused before any request", {"/u/generic/", "http://localhost:9/"}, false, nullptr, nullptr,
         "The configured updater endpoint must use a secure protocol like `https`.", {}},
        {"no endpoints", {}, false, nullptr, nullptr, "Updater does not have any endpoints set.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> endpoints;
        // A path gets the release server's URL and a full URL is used as given, and each gets the
        // template tail: "/u/204/" becomes its URL plus "linux/0.9.1".
        for (const auto& e : c.endpoints) endpoints.push_back((e[0] == '/' ? w.url(e) : e) + template_tail);
        CheckOptions options = trusting_options();
        options.allow_downgrades = c.allow_downgrades;
        const std::size_t before = w.server->requests().size();
        // A case passes either by returning with no error expected or by throwing UpdateError
        // containing the expected text; other exception types fail the test.
        try {
            const auto update = updater_for(endpoints).check(options);
            EXPECT_EQ(c.expect_error, nullptr) << "no error raised";
            if (c.expect_version) {
                ASSERT_TRUE(update);
                EXPECT_EQ(update->version, c.expect_version);
                EXPECT_EQ(update->current_version, kCurrent);
                EXPECT_EQ(update->download_url, w.url("/files/") + c.expect_file);
            } else {
                EXPECT_FALSE(update);
            }
        } catch (const UpdateError& e) {
            ASSERT_NE(c.expect_error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.expect_error), std::string::npos) << e.what();
        }
        // Checked after both branches, so failing checks must also have made exactly the listed
        // requests.
        EXPECT_EQ(paths_requested_since(before), c.expect_requests);
    }
}

TEST(UpdateCheck, DescriptorCarriesTheReleaseFields) {
    const auto update = updater_for({world().url("/u/generic/{{target}}/{{current_version}}")}).check(trusting_options());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(update->body, "Fixes");
    EXPECT_EQ(update->raw_json["version"], "1.0.0");
    // The descriptor's signature is the base64 of the prehashed signature bytes.
    EXPECT_EQ(update->signature, testing::base64(world().sig_prehashed));
}

TEST(UpdateCheck, SendsTheVariablesAndHeaders) {
    const auto& w = world();
    CheckOptions options = trusting_options();
    options.target = "windows";
    options.headers = {{"X-Channel", "beta"}};
    const std::size_t before = w.server->requests().size();
    // Percent-encoded braces are substituted like plain ones; target comes from the options while
    // arch and bundle_type still come from the platform.
    updater_for({w.url("/u/204/%7B%7Btarget%7D%7D/{{arch}}/{{bundle_type}}/%7B%7Bcurrent_version%7D%7D")}).check(options);
    auto request = w.server->requests().at(before);
    EXPECT_EQ(request["url"], "/u/204/windows/x86_64/deb/0.9.1");
    // Header names are read in lower case; without a caller's accept the default application/json
    // is sent.
    EXPECT_EQ(request["headers"]["accept"], "application/json");
    EXPECT_EQ(request["headers"]["x-channel"], "beta");
    EXPECT_EQ(request["headers"]["user-agent"], std::string(kUpdaterName) + "/" + kUpdaterVersion);

    // A caller's accept header replaces the default rather than adding a second one.
    options.headers = {{"accept", "application/vnd.release+json"}};
    updater_for({w.url("/u/204/")}).check(options);
    request = w.server->requests().back();
    EXPECT_EQ(request["headers"]["accept"], "application/vnd.release+json");
}

TEST(UpdateCheck, RefusesHeadersThatWouldAddOthers) {
    const auto& w = world();
    const std::size_t before = w.server->requests().size();
    // A value containing CR LF, a name containing CR LF and an empty name are each refused.
    for (const Headers& headers : {Headers{{"X-A", "1\r\nX-Injected: 2"}}, Headers{{"X-A: 1\r\nX-B", "2"}}, Headers{{"", "v"}}}) {
        CheckOptions options = trusting_options();
        options.headers = headers;
        EXPECT_THROW(updater_for({w.url("/u/204/")}).check(options), UpdateError);
    }
    // Refused headers fail the check before any request is made.
    EXPECT_TRUE(paths_requested_since(before).empty());
}

TEST(UpdateCheck, CertificatesAndHostNamesAreVerified) {
    const auto& w = world();
    const std::size_t before = w.server->requests().size();
    // Without the test authority the server's certificate is not trusted.
    EXPECT_THROW(updater_for({w.url("/u/generic/")}).check(CheckOptions{}), UpdateError);
    // The certificate names "localhost", not the address.
    const std::string by_address = "https://127.0.0.1:" + std::to_string(w.server->port()) + "/u/generic/";
    EXPECT_THROW(updater_for({by_address}).check(trusting_options()), UpdateError);
    // Neither failure reaches the HTTP layer, so the server logs nothing.
    EXPECT_TRUE(paths_requested_since(before).empty());
}

struct DownloadCase {
    const char* name;
    const char* release;
    const char* expect_error;  // nullptr: verified
};

TEST(UpdateDownload, InstallsOnlyVerifiedBytes) {
    const auto& w = world();
    // Both signature forms verify; a bad signature and a different key each give their exact
    // message; a missing package fails on its status.
    const DownloadCase cases[] = {
        {"prehashed signature", "/u/generic/", nullptr},
        {"legacy signature", "/u/legacy/", nullptr},
        {"bad signature", "/u/badsig/", "The signature verification failed"},
        {"signed by another key", "/u/wrongkey/", "The signature was created with a different key than the one provided"},
        {"missing package", "/u/missing/", "Download request failed with status: 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Updater updater = updater_for({w.url(c.release)});
        const auto update = updater.check(trusting_options());
        ASSERT_TRUE(update);
        std::vector<std::string> events;
        std::size_t progress_total = 0;
        try {
            const VerifiedPackage package = updater.download(*update, [&](const DownloadEvent& e) {
                if (auto* s = std::get_if<DownloadStarted>(&e)) {
                    // A missing content length is shown as "?".
                    events.push_back("started " + (s->content_length ? std::to_string(*s->content_length) : "?"));
                } else if (auto* p = std::get_if<DownloadProgress>(&e)) {
                    // Consecutive progress events collapse into one entry while their chunk
                    // lengths are summed; this relies on a started event having been pushed first.
                    if (events.back() != "progress") events.push_back("progress");
                    progress_total += p->chunk_length;
                } else {
                    events.push_back("finished");
                }
            });
            ASSERT_EQ(c.expect_error, nullptr);
            EXPECT_EQ(std::string(package.bytes().begin(), package.bytes().end()), w.package_bytes);
        } catch (const UpdateError& e) {
            ASSERT_NE(c.expect_error, nullptr) << e.what();
            // EXPECT_STREQ: the whole message must match, not a substring.
            EXPECT_STREQ(e.what(), c.expect_error);
        }
        if (std::string(c.name) == "missing package") {
            // A 404 fails before the download starts, so no events are sent.
            EXPECT_TRUE(events.empty());
        } else {
            const std::string size = std::to_string(w.package_bytes.size());
            // Failing signatures still show started, progress and finished, so the whole body is
            // received before verification rejects it.
            EXPECT_EQ(events, (std::vector<std::string>{"started " + size, "progress", "finished"}));
            EXPECT_EQ(progress_total, w.package_bytes.size());
        }
    }
}

TEST(UpdateDownload, AsksForAnOctetStream) {
    const auto& w = world();
    const Updater updater = updater_for({w.url("/u/generic/")});
    const auto update = updater.check(trusting_options());
    ASSERT_TRUE(update);
    updater.download(*update);
    // The download asks for application/octet-stream, unlike the check's application/json.
    EXPECT_EQ(w.server->requests().back()["headers"]["accept"], "application/octet-stream");
}

// The script release passes signature verification but is not an installer, so start_installer
// must throw and never start it.
TEST(UpdateInstall, RefusesVerifiedBytesThatAreNoInstaller) {
    const Updater updater = updater_for({world().url("/u/script/")});
    const auto update = updater.check(trusting_options());
    ASSERT_TRUE(update);
    const VerifiedPackage package = updater.download(*update);
    try {
        start_installer(package);
        FAIL() << "an installer was started";
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "invalid updater binary format");
    }
}

}  // namespace
}  // namespace vortell::updater
