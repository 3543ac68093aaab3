/*
 * Helpers for the updater tests that run external programs straight from an argument vector (no
 * shell), collect their output through pipes, and build the test material. Key pairs and
 * signatures come from running VT_MINISIGN, and certificates from three VT_OPENSSL runs. The
 * release server is a VT_NODE child running VT_RELEASE_SERVER_JS. It reports its ports on the
 * first line of its standard output, stops when its standard input closes, and writes each request
 * as a JSON line to a log that requests() reads back. TempDir, BackgroundProcess and ReleaseServer
 * tie a directory or a child process to an object's lifetime.
 */
#include "fixtures.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sodium.h>

// Passed to posix_spawnp so every child gets the test process's own environment.
extern char** environ;

namespace vortell::testing {
namespace {

// The pointers borrow the strings' buffers, so the result is valid only while args lives
// unchanged. The const_cast is needed because spawn takes a char* array, and the trailing nullptr
// ends the list as exec requires.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Starts a child with its standard input and output on pipes; returns pid, stdin fd, stdout fd.
std::array<int, 3> spawn_with_pipes(const std::vector<std::string>& args, bool merge_stderr) {
    int in[2], out[2];
    // Both pipes are close-on-exec so the child keeps none of the extra ends. The dup2 actions
    // below give it fresh descriptors 0 and 1, which do not carry that flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Without merging, the child's standard error stays the test's own, so only standard output
    // reaches the pipe.
    if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = 0;
    auto argv = argv_of(args);
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end of the output pipe. Otherwise read() on
    // out[0] never sees end of file, because a writer would still be open after the child exits.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error("could not start " + args[0]);
    }
    // The caller owns both descriptors and must reap pid with waitpid.
    return {pid, in[1], out[0]};
}

// Goes through run_command, which merges standard error, so the exception message carries whatever
// the program printed on failure.
void run_or_throw(const std::vector<std::string>& argv) {
    const auto result = run_command(argv);
    if (result.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + result.output);
}

}  // namespace

namespace {

// Closes the child's input at once, so a program reading standard input sees end of file. It reads
// the output until end of file or an error before calling waitpid, so a child that fills the pipe
// buffer is not left blocked while the parent waits.
CommandResult run_and_collect(const std::vector<std::string>& argv, bool merge_stderr) {
    auto [pid, in, out] = spawn_with_pipes(argv, merge_stderr);
    close(in);
    CommandResult result;
    std::array<char, 4096> buffer;
    ssize_t n;
    while ((n = read(out, buffer.data(), buffer.size())) > 0) result.output.append(buffer.data(), static_cast<size_t>(n));
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status, so it is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv) { return run_and_collect(argv, true); }

CommandResult run_command_stdout(const std::vector<std::string>& argv) { return run_and_collect(argv, false); }

// Binary mode keeps bytes exactly as stored. An empty file yields an empty string, and a file that
// cannot be opened throws.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    // The stream is checked after writing, so a failed open and a failed write both throw. An
    // existing file is truncated.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(const std::string& text) {
    // The encoded length counts the terminating NUL. For 3 input bytes it is 4 characters plus 1,
    // so the buffer holds 5; empty input gives 1 and ends as "".
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // terminating NUL
    return out;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vortell-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place and creates the directory, so pattern then
    // holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
    KeyPair key{dir / (name + ".pub"), dir / (name + ".key"), {}};
    // Runs without a password prompt and overwrites existing files. For name "right" the files are
    // right.pub and right.key in dir.
    run_or_throw({VT_MINISIGN, "-G", "-W", "-f", "-p", key.public_file.string(), "-s", key.secret_file.string()});
    // The whole public key file is encoded, comment line included.
    key.pubkey_setting = base64(read_file(key.public_file));
    return key;
}

std::string sign_file(const KeyPair& key, const fs::path& file, bool legacy, const std::string& trusted_comment) {
    // For update.deb signed with right.pub this gives update.deb.right.minisig, or
    // update.deb.right.legacy.minisig in legacy mode, so the two forms never overwrite each other.
    const fs::path sig = file.string() + "." + key.public_file.stem().string() + (legacy ? ".legacy" : "") + ".minisig";
    std::vector<std::string> argv = {VT_MINISIGN, "-S", "-s", key.secret_file.string(), "-m", file.string(),
                                     "-x", sig.string(), "-t", trusted_comment};
    // Inserted at index 2 so the flag comes straight after "-S".
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    run_or_throw(argv);
    return read_file(sig);
}

Certificates make_certificates(const fs::path& dir) {
    Certificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const auto ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
    // The self-signed authority has to exist first, because the third command signs the server
    // request with its key; -nodes leaves both keys unencrypted.
    run_or_throw({VT_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", ca_key.string(), "-out", c.ca_file.string(), "-days", "2", "-subj", "/CN=Vortell Test CA"});
    run_or_throw({VT_OPENSSL, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  c.key_file.string(), "-out", csr.string(), "-subj", "/CN=localhost"});
    // TLS clients match the host name against subjectAltName, and CA:FALSE keeps the server
    // certificate from acting as an authority.
    write_file(ext, "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
    run_or_throw({VT_OPENSSL, "x509", "-req", "-in", csr.string(), "-CA", c.ca_file.string(), "-CAkey",
                  ca_key.string(), "-CAcreateserial", "-out", c.cert_file.string(), "-days", "2", "-extfile",
                  ext.string()});
    return c;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    auto args = argv_of(argv);
    // No file actions: the child shares the test's standard input, output and error.
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        throw std::runtime_error("could not start " + argv[0]);
    }
}

bool BackgroundProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG reaps the child if it has exited. Clearing pid_ then makes later calls return false
    // and stops the destructor from signalling a pid that may have been reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
}

BackgroundProcess::~BackgroundProcess() {
    if (!running()) return;
    // SIGTERM, then a blocking waitpid, so no zombie is left behind.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

ReleaseServer::ReleaseServer(const Certificates& certs, const nlohmann::json& routes, const fs::path& dir,
                             int plain_port)
    : log_(dir / "requests.log") {
    const fs::path routes_file = dir / "routes.json";
    // Both files are written before the server starts. The log is emptied so requests() sees only
    // this server's traffic.
    write_file(routes_file, routes.dump());
    write_file(log_, "");
    auto [pid, in, out] = spawn_with_pipes({VT_NODE, VT_RELEASE_SERVER_JS, certs.cert_file.string(),
                                            certs.key_file.string(), routes_file.string(), log_.string(),
                                            std::to_string(plain_port)},
                                           false);
    pid_ = pid;
    stdin_fd_ = in;
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    // Anything else, including end of output before a newline, counts as a failed start.
    if (line.rfind("listening ", 0) != 0) {
        this->~ReleaseServer();
        throw std::runtime_error("release server did not start: " + line);
    }
    // substr(10) skips "listening ". For "listening 40123 40124", port_ is 40123 and plain_port_
    // is 40124.
    std::istringstream ports(line.substr(10));
    ports >> port_ >> plain_port_;
}

ReleaseServer::~ReleaseServer() {
    if (stdin_fd_ >= 0) close(stdin_fd_);  // the server ends when its input closes
    stdin_fd_ = -1;
    if (pid_ > 0) {
        int status = 0;
        // Blocks until the server has exited after seeing its input closed.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::vector<nlohmann::json> ReleaseServer::requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(log_));
    // One JSON object per non-empty line, in file order. A line that is not JSON makes parse
    // throw.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

}  // namespace vortell::testing
