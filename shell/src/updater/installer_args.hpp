#pragma once
// Package recognition and installer command lines. Pure functions: the Windows ones are used by
// the Windows build and tested everywhere.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortell::updater {

enum class PackageKind { Zip, Nsis, Msi, Deb, Rpm, AppImage };

// Recognises a package by its first bytes; nothing for anything else.
std::optional<PackageKind> identify_package(std::span<const std::uint8_t> bytes);

// The file extension an installer of this kind is written with (".exe", ".msi", ".deb", ...).
std::string installer_extension(PackageKind kind);

enum class InstallMode { Passive, Quiet, BasicUi };

// Parameters for an NSIS installer run through the Windows shell.
std::vector<std::string> nsis_arguments(InstallMode mode, const std::vector<std::string>& program_args,
                                        const std::vector<std::string>& extra_args);

// "<SYSTEMROOT>\System32\msiexec.exe", or plain "msiexec.exe" when the variable is missing.
std::string msiexec_path(const std::optional<std::string>& system_root);

// Parameters for msiexec installing `package_path`.
std::vector<std::string> msi_arguments(const std::string& package_path, InstallMode mode,
                                       const std::vector<std::string>& program_args,
                                       const std::vector<std::string>& extra_args);

// One argument quoted the way Windows programs split their command line (CommandLineToArgvW).
std::string quote_windows_argument(std::string_view arg);
// Arguments joined into one Windows parameter string.
std::string windows_command_line(const std::vector<std::string>& args);
// The parameter string for msiexec: property assignments (NAME=value) go as written, the rest quoted.
std::string msi_command_line(const std::vector<std::string>& args);
// A value placed between double quotes of an MSI property: every quote doubled.
std::string escape_msi_property(std::string_view value);

// What the Windows shell is asked to run ("open" verb, normal window) for an installer written
// to `installer_path`. NSIS and MSI only; anything else is "invalid updater binary format".
struct ShellExecutePlan {
    std::string file;
    std::string parameters;
};
ShellExecutePlan windows_install_plan(PackageKind kind, const std::string& installer_path, InstallMode mode,
                                      const std::vector<std::string>& program_args,
                                      const std::vector<std::string>& extra_args,
                                      const std::optional<std::string>& system_root);

// Linux: the command that installs a system package of this kind (run without a shell).
std::optional<std::vector<std::string>> linux_install_command(PackageKind kind, const std::string& package_path);

}  // namespace vortell::updater
