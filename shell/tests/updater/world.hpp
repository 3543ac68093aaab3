#pragma once
// The signed release world the updater tests share, made once per test run: two key pairs, a
// package with signatures in both forms by the right key and one by the wrong key, a tampered
// copy, and a release server whose routes under /u/<case>/ answer each check case.
#include <memory>

#include "fixtures.hpp"

namespace vortell::testing {

struct World {
    TempDir dir;
    KeyPair right_key;
    KeyPair wrong_key;
    fs::path package;
    std::string package_bytes;
    std::string sig_prehashed;  // minisign texts
    std::string sig_legacy;
    std::string sig_wrong_key;
    Certificates certs;
    std::unique_ptr<ReleaseServer> server;

    std::string url(const std::string& path) const { return server->origin() + path; }
};

const World& world();

}  // namespace vortell::testing
