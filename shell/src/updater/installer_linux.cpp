/*
 * Carries out start_installer on Linux. It identifies the verified package, writes it to a
 * uniquely named temporary file with the matching extension, and spawns the distribution's package
 * tool on that file without waiting for it. The file must be written before the command is built.
 * On each failure after that point the file is unlinked before UpdateError is thrown.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "error.hpp"
#include "installer.hpp"
#include "installer_args.hpp"

// Passed to posix_spawnp so the child inherits this program's environment.
extern char** environ;

namespace vortell::updater {
namespace {

// mkstemps replaces "XXXXXX" in place while keeping the extension as a suffix of the given length.
// The returned path therefore names the file that was actually created.
std::string write_temporary(const std::vector<std::uint8_t>& bytes, const std::string& extension) {
    std::string path = (std::filesystem::temp_directory_path() / ("vortell-update-XXXXXX" + extension)).string();
    const int fd = mkstemps(path.data(), static_cast<int>(extension.size()));
    if (fd < 0) throw UpdateError("Could not create the installer file: " + std::string(std::strerror(errno)));
    std::size_t written = 0;
    // Partial writes are resumed and EINTR is retried. Any other error, or a zero-length write,
    // closes and removes the file before throwing.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            throw UpdateError("Could not write the installer file: " + why);
        }
        written += static_cast<std::size_t>(n);
    }
    fchmod(fd, 0644);  // the package manager runs as another user
    ::close(fd);
    return path;
}

}  // namespace

void start_installer(const VerifiedPackage& package) {
    const auto kind = identify_package(package.bytes());
    if (!kind) throw UpdateError("invalid updater binary format");
    // An AppImage is rejected before anything is written to disk.
    if (*kind == PackageKind::AppImage) throw UpdateError("Replacing a running AppImage is not supported by this build");
    const std::string path = write_temporary(package.bytes(), installer_extension(*kind));
    // Only Deb and Rpm yield a command. Zip, Nsis and Msi packages reach the branch below, which
    // removes the file.
    const auto command = linux_install_command(*kind, path);
    if (!command) {
        ::unlink(path.c_str());
        throw UpdateError("invalid updater binary format");
    }

    std::vector<char*> argv;
    for (const auto& arg : *command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0]. The child is not waited for and its pid is not used
    // afterwards.
    if (const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0) {
        ::unlink(path.c_str());
        throw UpdateError("Could not start the installer: " + std::string(std::strerror(rc)));
    }
}

}  // namespace vortell::updater
