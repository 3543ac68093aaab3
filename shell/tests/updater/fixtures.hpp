#pragma once
// Test-time fixtures for the update installer: a temporary folder, minisign key pairs and
// signatures made with the minisign program, a throw-away certificate authority, and a local
// HTTPS release server that trusts nothing but what a test writes into its route table.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vortell::testing {

namespace fs = std::filesystem;

struct CommandResult {
    int exit_code = -1;
    std::string output;  // standard output and error, interleaved
};

// Runs a program without a shell and waits for it.
CommandResult run_command(const std::vector<std::string>& argv);
// The same with separate standard output (returned) and error (passed through).
CommandResult run_command_stdout(const std::vector<std::string>& argv);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);
std::string base64(const std::string& text);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A program running in the background until the object goes away (then it is terminated).
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    bool running();

private:
    pid_t pid_ = -1;
};

struct KeyPair {
    fs::path public_file;
    fs::path secret_file;
    std::string pubkey_setting;  // Base64 of the public key file, as the manifest carries it
};

// `minisign -G -W` into `dir` under `name`.
KeyPair make_key_pair(const fs::path& dir, const std::string& name);
// `minisign -S`; legacy selects the "Ed" form. Returns the signature file's text.
std::string sign_file(const KeyPair& key, const fs::path& file, bool legacy = false,
                      const std::string& trusted_comment = "timestamp:0");

struct Certificates {
    fs::path ca_file;    // the throw-away authority, handed to the client in tests only
    fs::path cert_file;  // server certificate for "localhost"
    fs::path key_file;
};
Certificates make_certificates(const fs::path& dir);

// The release server, running for the lifetime of the object.
class ReleaseServer {
public:
    // `routes` maps path prefixes to {status, body | file, headers}. The plain-http port is
    // free unless given.
    ReleaseServer(const Certificates& certs, const nlohmann::json& routes, const fs::path& dir, int plain_port = 0);
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "https://localhost:" + std::to_string(port_); }
    // The same routes over plain http.
    std::string plain_origin() const { return "http://localhost:" + std::to_string(plain_port_); }
    // Requests seen so far, oldest first: {method, url, headers, body}.
    std::vector<nlohmann::json> requests() const;

private:
    fs::path log_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
    int plain_port_ = 0;
};

}  // namespace vortell::testing
