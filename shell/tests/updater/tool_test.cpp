// The release engineers' tool, run as a program.
#include <gtest/gtest.h>

#include "world.hpp"

namespace vortell::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the tool's verify command against the raw key and signature files, then against their
// Base64 forms. A file that does not match, or the wrong key, must give exit code 1 and an
// "error:" message.
TEST(UpdateTool, VerifiesFilesAgainstKeysAndSignatures) {
    const auto& w = world();
    const fs::path d = w.dir.path();
    // The name sign_file gives to the prehashed signature made with the "right" key.
    const std::string sig = d / "update.deb.right.minisig";
    auto ok = run_command({VT_UPDATE_TOOL, "verify", w.package.string(), w.right_key.public_file.string(), sig});
    EXPECT_EQ(ok.exit_code, 0) << ok.output;
    EXPECT_TRUE(contains(ok.output, "trusted comment: timestamp:0")) << ok.output;

    // The Base64 forms of the manifest and release JSON are accepted too.
    write_file(d / "pub.b64", w.right_key.pubkey_setting);
    write_file(d / "sig.b64", base64(w.sig_legacy));
    ok = run_command({VT_UPDATE_TOOL, "verify", w.package.string(), (d / "pub.b64").string(), (d / "sig.b64").string()});
    EXPECT_EQ(ok.exit_code, 0) << ok.output;

    auto bad = run_command({VT_UPDATE_TOOL, "verify", (d / "tampered.deb").string(), w.right_key.public_file.string(), sig});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(contains(bad.output, "error: The signature verification failed")) << bad.output;
    bad = run_command({VT_UPDATE_TOOL, "verify", w.package.string(), w.wrong_key.public_file.string(), sig});
    EXPECT_TRUE(contains(bad.output, "different key")) << bad.output;
}

// check prints a JSON descriptor on standard output, which is parsed below. --ca-file makes the
// tool trust the throw-away authority behind the local HTTPS server.
TEST(UpdateTool, ChecksAndDownloadsLikeTheProgram) {
    const auto& w = world();
    const std::string endpoint = w.url("/u/generic/{{target}}/{{current_version}}");
    const std::string ca = w.certs.ca_file.string();
    auto check = run_command({VT_UPDATE_TOOL, "check", endpoint, "--current-version", "0.9.1", "--bundle-type", "deb",
                              "--ca-file", ca});
    ASSERT_EQ(check.exit_code, 0) << check.output;
    const auto descriptor = nlohmann::json::parse(check.output);
    EXPECT_EQ(descriptor["version"], "1.0.0");
    EXPECT_EQ(descriptor["download_url"], w.url("/files/update.deb"));

    check = run_command({VT_UPDATE_TOOL, "check", w.url("/u/204/"), "--current-version", "0.9.1", "--ca-file", ca});
    // For this route the tool's whole output is exactly "no update" and a newline.
    EXPECT_EQ(check.output, "no update\n");

    const fs::path out = w.dir.path() / "downloaded.deb";
    // download fetches the package, verifies it against the given public key, and writes it to
    // --out. The file must equal the signed package byte for byte.
    auto download = run_command({VT_UPDATE_TOOL, "download", endpoint, "--current-version", "0.9.1", "--pubkey",
                                 w.right_key.public_file.string(), "--out", out.string(), "--ca-file", ca});
    ASSERT_EQ(download.exit_code, 0) << download.output;
    EXPECT_EQ(read_file(out), w.package_bytes);

    const fs::path refused = w.dir.path() / "refused.deb";
    download = run_command({VT_UPDATE_TOOL, "download", w.url("/u/badsig/"), "--current-version", "0.9.1", "--pubkey",
                            w.right_key.public_file.string(), "--out", refused.string(), "--ca-file", ca});
    // A bad signature gives exit code 1 and must leave no file at the output path.
    EXPECT_EQ(download.exit_code, 1);
    EXPECT_FALSE(fs::exists(refused));
}

}  // namespace
}  // namespace vortell::testing
