/*
 * Recognises a downloaded package by its leading bytes and turns a package kind, an install mode
 * and argument lists into the command that starts its installer. identify_package decides the
 * kind, installer_extension names the file, and windows_install_plan or linux_install_command
 * build the command. On Windows, nsis_arguments or msi_arguments produce an argument list that
 * windows_command_line or msi_command_line flattens into one parameter string, quoting each
 * element with quote_windows_argument. msi_arguments packs the program's own arguments into a
 * single LAUNCHAPPARGS property. Every function here works only from its inputs and keeps no
 * state.
 */
#include "installer_args.hpp"

#include <algorithm>
#include <cctype>

#include "error.hpp"

namespace vortell::updater {
namespace {

// Compares the bytes starting at `offset` with each character of `magic`. A buffer shorter than
// offset plus magic length is a non-match, so a truncated download never reads past the end.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t offset = 0) {
    if (bytes.size() < offset + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

}  // namespace

// The checks run in order and the first match wins. An empty span matches none of them and yields
// nullopt.
std::optional<PackageKind> identify_package(std::span<const std::uint8_t> bytes) {
    using namespace std::string_view_literals;
    if (starts_with(bytes, "PK"sv)) return PackageKind::Zip;
    if (starts_with(bytes, "MZ"sv)) return PackageKind::Nsis;
    if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::Msi;
    if (starts_with(bytes, "!<arch>\ndebian-binary"sv)) return PackageKind::Deb;
    if (starts_with(bytes, "\xED\xAB\xEE\xDB"sv)) return PackageKind::Rpm;
    // An AppImage is an ELF file with "AI" and the type byte 2 in its identification padding.
    if (starts_with(bytes, "\x7F" "ELF"sv) && starts_with(bytes, "AI\x02"sv, 8)) return PackageKind::AppImage;
    return std::nullopt;
}

// The switch names every enumerator, so the trailing empty string is reached only for a value
// outside the enum.
std::string installer_extension(PackageKind kind) {
    switch (kind) {
        case PackageKind::Zip: return ".zip";
        case PackageKind::Nsis: return ".exe";
        case PackageKind::Msi: return ".msi";
        case PackageKind::Deb: return ".deb";
        case PackageKind::Rpm: return ".rpm";
        case PackageKind::AppImage: return ".AppImage";
    }
    return "";
}

// BasicUi adds no mode switches, so its list starts at "/UPDATE". Example: Quiet with program args
// {"--x"} and no extras gives {"/S","/R","/UPDATE","/ARGS","--x"}. Extra args always follow the
// program args after "/ARGS".
std::vector<std::string> nsis_arguments(InstallMode mode, const std::vector<std::string>& program_args,
                                        const std::vector<std::string>& extra_args) {
    std::vector<std::string> args;
    if (mode == InstallMode::Passive) args = {"/P", "/R"};
    if (mode == InstallMode::Quiet) args = {"/S", "/R"};
    args.push_back("/UPDATE");
    args.push_back("/ARGS");
    args.insert(args.end(), program_args.begin(), program_args.end());
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return args;
}

// Trailing slashes and backslashes are stripped first, so "C:\Windows\" gives
// "C:\Windows\System32\msiexec.exe" without a doubled separator.
std::string msiexec_path(const std::optional<std::string>& system_root) {
    if (!system_root) return "msiexec.exe";
    std::string root = *system_root;
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    return root + "\\System32\\msiexec.exe";
}

std::vector<std::string> msi_arguments(const std::string& package_path, InstallMode mode,
                                       const std::vector<std::string>& program_args,
                                       const std::vector<std::string>& extra_args) {
    // Any mode other than Passive or Quiet, which is BasicUi, gets "/qb+".
    const char* mode_arg = mode == InstallMode::Passive ? "/passive" : mode == InstallMode::Quiet ? "/quiet" : "/qb+";
    std::vector<std::string> args = {"/i", package_path, mode_arg, "/promptrestart"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back("AUTOLAUNCHAPP=True");
    std::string launch_args;
    // Each program argument is first quoted for Windows and then has its quotes doubled, because
    // the whole list lands inside one quoted property value. Example: `a b` becomes `"a b"`, then
    // `""a b""`, and the result is LAUNCHAPPARGS="""a b""".
    for (const auto& arg : program_args) {
        if (!launch_args.empty()) launch_args += ' ';
        launch_args += escape_msi_property(quote_windows_argument(arg));
    }
    args.push_back("LAUNCHAPPARGS=\"" + launch_args + "\"");
    return args;
}

// An argument with no space, tab, newline, vertical tab or quote passes unchanged. An empty
// argument becomes `""` so that it is not lost when the line is split.
std::string quote_windows_argument(std::string_view arg) {
    const bool needs_quotes = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
    if (!needs_quotes) return std::string(arg);
    // Backslashes are literal except before a quote, where they must be doubled.
    std::string out = "\"";
    // Backslashes are counted rather than copied, because how many to emit depends on the
    // character that follows them.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Before a quote, n backslashes become 2n+1: 2n stand for the literal backslashes and
            // one escapes the quote. Example: `a\"b` becomes `"a\\\"b"`.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Example: `C:\dir x\` becomes `"C:\dir x\\"`, so the closing quote is not escaped.
    out.append(backslashes * 2, '\\');  // before the closing quote
    out += '"';
    return out;
}

// Arguments are joined with single spaces, and an empty list gives an empty string.
std::string windows_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) {
        if (!out.empty()) out += ' ';
        out += quote_windows_argument(arg);
    }
    return out;
}

// An argument counts as a property when the text before its first '=' is non-empty and holds only
// uppercase letters or underscores. So "AUTOLAUNCHAPP=True" passes as written, while "/i", a path,
// or a name containing digits or lowercase letters is quoted.
std::string msi_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) {
        if (!out.empty()) out += ' ';
        const std::size_t eq = arg.find('=');
        const bool property = eq != std::string::npos && eq > 0 &&
                              std::all_of(arg.begin(), arg.begin() + static_cast<std::ptrdiff_t>(eq),
                                          [](char c) { return std::isupper(static_cast<unsigned char>(c)) || c == '_'; });
        // Property assignments are left unquoted because LAUNCHAPPARGS already carries the quotes
        // built by msi_arguments.
        out += property ? arg : quote_windows_argument(arg);
    }
    return out;
}

// Each quote becomes two, and every other character is copied as is. Example: `say "hi"` becomes
// `say ""hi""`.
std::string escape_msi_property(std::string_view value) {
    std::string out;
    for (char c : value) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

// An NSIS installer is run directly with its own parameters. An MSI package is handed to msiexec,
// with the package path among the parameters. Any other kind throws.
ShellExecutePlan windows_install_plan(PackageKind kind, const std::string& installer_path, InstallMode mode,
                                      const std::vector<std::string>& program_args,
                                      const std::vector<std::string>& extra_args,
                                      const std::optional<std::string>& system_root) {
    if (kind == PackageKind::Nsis) {
        return {installer_path, windows_command_line(nsis_arguments(mode, program_args, extra_args))};
    }
    if (kind == PackageKind::Msi) {
        return {msiexec_path(system_root), msi_command_line(msi_arguments(installer_path, mode, program_args, extra_args))};
    }
    throw UpdateError("invalid updater binary format");
}

// Both commands are prefixed with pkexec. Zip, Nsis, Msi and AppImage give nullopt.
std::optional<std::vector<std::string>> linux_install_command(PackageKind kind, const std::string& package_path) {
    switch (kind) {
        case PackageKind::Deb: return std::vector<std::string>{"pkexec", "dpkg", "-i", package_path};
        case PackageKind::Rpm: return std::vector<std::string>{"pkexec", "rpm", "-U", package_path};
        default: return std::nullopt;
    }
}

}  // namespace vortell::updater
