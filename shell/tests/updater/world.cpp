/*
 * Builds one shared fixture for the updater tests. It creates two key pairs and a package of
 * random bytes signed in three ways, plus a tampered copy and a signed shell script, all in one
 * temporary folder. It then starts a ReleaseServer whose routes serve those files and the release
 * answers for each case. world() builds all of this lazily on its first call, and every later call
 * returns the same object. Tests therefore share the keys, the signatures and the running server,
 * and get them only through a const reference.
 */
#include "world.hpp"

#include <sodium.h>

namespace vortell::testing {
namespace {

std::unique_ptr<World> build_world() {
    auto w = std::make_unique<World>();
    const fs::path d = w->dir.path();
    w->right_key = make_key_pair(d, "right");
    w->wrong_key = make_key_pair(d, "wrong");

    // A Debian-looking package large enough to arrive in several chunks.
    std::string content = "!<arch>\ndebian-binary   ";
    // The noise is 300 KiB (307200 bytes) of fresh random data, so the package and its signatures
    // differ on every test run.
    std::string noise(300 * 1024, '\0');
    randombytes_buf(noise.data(), noise.size());
    content += noise;
    w->package = d / "update.deb";
    write_file(w->package, content);
    w->package_bytes = content;
    w->sig_prehashed = sign_file(w->right_key, w->package);
    // The third argument true makes the second signature form, stored as sig_legacy. The other two
    // calls make the default form.
    w->sig_legacy = sign_file(w->right_key, w->package, true);
    w->sig_wrong_key = sign_file(w->wrong_key, w->package);
    std::string tampered = content;
    // Flips the lowest bit of one byte. The 24-byte header plus 307200 noise bytes gives index
    // 153612, which falls inside the noise. Every signature over the real package therefore fails
    // on this file.
    tampered[tampered.size() / 2] ^= 0x01;
    write_file(d / "tampered.deb", tampered);

    // Signed, but no installer: a shell script.
    write_file(d / "script.sh", "#!/bin/sh\necho not an installer\n");
    // Signed by the right key, so signature checks pass on it and only the later installer checks
    // can reject it.
    const std::string script_sig = sign_file(w->right_key, d / "script.sh");

    w->certs = make_certificates(d);

    using nlohmann::json;
    // Each release answer is a 200 status with the JSON text as its body, and the platforms object
    // is passed in whole.
    const auto release = [](const char* version, json platforms) {
        return json{{"status", 200},
                    {"body", json{{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T10:00:00Z"},
                                  {"platforms", platforms}}
                                 .dump()}};
    };
    // The route table is built before the server exists, so URLs carry a literal {{origin}} token
    // rather than a real origin.
    const auto entry = [](const std::string& file, const std::string& sig) {
        return json{{"url", "{{origin}}/files/" + file}, {"signature", base64(sig)}};
    };
    // /u/specific/ points the generic linux-x86_64 entry at the tampered file and only the -deb
    // entry at the good one. Verification therefore passes only if the bundle-specific entry is
    // chosen. /u/missing/ names a file that has no route.
    json routes = {
        {"/files/update.deb", {{"status", 200}, {"file", w->package.string()}}},
        {"/files/script.sh", {{"status", 200}, {"file", (d / "script.sh").string()}}},
        {"/files/tampered.deb", {{"status", 200}, {"file", (d / "tampered.deb").string()}}},
        {"/u/204/", {{"status", 204}}},
        {"/u/404/", {{"status", 404}, {"body", "not here"}}},
        {"/u/500/", {{"status", 500}, {"body", "broken"}}},
        {"/u/garbage/", {{"status", 200}, {"body", "<html>not json</html>"}}},
        {"/u/equal/", release("0.9.1", {{"linux-x86_64", entry("update.deb", w->sig_prehashed)}})},
        {"/u/older/", release("0.9.0", {{"linux-x86_64", entry("update.deb", w->sig_prehashed)}})},
        {"/u/generic/", release("1.0.0", {{"linux-x86_64", entry("update.deb", w->sig_prehashed)}})},
        {"/u/specific/", release("1.0.0", {{"linux-x86_64", entry("tampered.deb", w->sig_prehashed)},
                                           {"linux-x86_64-deb", entry("update.deb", w->sig_prehashed)}})},
        {"/u/foreign/", release("1.0.0", {{"windows-x86_64", entry("update.deb", w->sig_prehashed)}})},
        {"/u/legacy/", release("1.0.0", {{"linux-x86_64", entry("update.deb", w->sig_legacy)}})},
        {"/u/badsig/", release("1.0.0", {{"linux-x86_64", entry("tampered.deb", w->sig_prehashed)}})},
        {"/u/wrongkey/", release("1.0.0", {{"linux-x86_64", entry("update.deb", w->sig_wrong_key)}})},
        {"/u/script/", release("1.0.0", {{"linux-x86_64", entry("script.sh", script_sig)}})},
        {"/u/missing/", release("1.0.0", {{"linux-x86_64", entry("missing.deb", w->sig_prehashed)}})},
        {"/u/toplevel/", {{"status", 200},
                          {"body", json{{"version", "1.0.0"}, {"url", "{{origin}}/files/update.deb"},
                                        {"signature", base64(w->sig_prehashed)}}
                                       .dump()}}},
    };
    // The server is given the certificates, the routes and the folder that holds the served files.
    w->server = std::make_unique<ReleaseServer>(w->certs, routes, d);
    return w;
}

}  // namespace

const World& world() {
    // A function-local static is initialised once, on the first call, and C++ makes that first
    // call thread-safe. It lives until the program exits.
    static std::unique_ptr<World> instance = build_world();
    return *instance;
}

}  // namespace vortell::testing
