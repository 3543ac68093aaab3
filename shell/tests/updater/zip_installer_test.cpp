// Installers inside ZIP archives made by the zip program.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "updater/error.hpp"
#include "updater/installer_args.hpp"
#include "updater/zip_installer.hpp"

namespace vortell::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Copies the characters of the string byte for byte into a vector.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Zips the given files (made in a fresh folder) with the zip program's options.
std::string make_zip(const testing::TempDir& dir, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& files, const std::string& level) {
    // The inputs go in a separate "<name>.d" folder, so the archive written next to it is never
    // one of its own entries.
    const fs::path folder = dir.path() / (name + ".d");
    fs::create_directories(folder);
    // -q silences zip and -X leaves out extra file attributes. level is "-0" (store) or "-9" (best
    // deflate).
    std::vector<std::string> argv = {VT_ZIP, "-q", "-X", level, (dir.path() / name).string()};
    for (const auto& [file, content] : files) {
        write_file(folder / file, content);
        argv.push_back(file);
    }
    const auto cwd = fs::current_path();
    // The working directory is switched to the input folder so entries are stored under bare names
    // such as "Setup.EXE", not full paths. It is restored right after.
    fs::current_path(folder);
    const auto result = testing::run_command(argv);
    fs::current_path(cwd);
    // EXPECT rather than ASSERT, so the function still reaches its return value when zip fails.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return read_file(dir.path() / name);
}

TEST(ZipInstaller, TakesTheFirstExeOrMsiEntry) {
    testing::TempDir dir;
    std::string nsis = "MZ";
    // Five thousand similar lines deflate well, so the "-9" archive really holds compressed data
    // and not stored data.
    for (int i = 0; i < 5000; ++i) nsis += "installer payload " + std::to_string(i) + "\n";  // compresses well
    const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi body";

    // Runs every check once on stored entries and once on deflated entries.
    for (const std::string level : {"-0", "-9"}) {  // stored and deflated
        SCOPED_TRACE(level);
        // README.txt comes first, so the installer must be found by its extension, "EXE" in upper
        // case, not by its position.
        const auto exe_zip = make_zip(dir, "exe" + level + ".zip", {{"README.txt", "read me"}, {"Setup.EXE", nsis}}, level);
        ASSERT_EQ(identify_package(bytes_of(exe_zip)), PackageKind::Zip);
        const auto exe = installer_from_zip(bytes_of(exe_zip));
        EXPECT_EQ(exe.name, "Setup.EXE");
        EXPECT_EQ(exe.bytes, bytes_of(nsis));
        EXPECT_EQ(identify_package(exe.bytes), PackageKind::Nsis);

        // The .msi entry comes before other.exe, so the expected name shows the first matching
        // entry in archive order wins.
        const auto msi_zip = make_zip(dir, "msi" + level + ".zip", {{"vortell.msi", msi}, {"other.exe", nsis}}, level);
        const auto got = installer_from_zip(bytes_of(msi_zip));
        EXPECT_EQ(got.name, "vortell.msi");
        EXPECT_EQ(identify_package(got.bytes), PackageKind::Msi);
    }
}

TEST(ZipInstaller, RefusesArchivesWithoutAnInstallerOrDamaged) {
    testing::TempDir dir;
    const auto no_installer = make_zip(dir, "docs.zip", {{"notes.txt", "no installer here"}}, "-9");
    // try/FAIL is used instead of EXPECT_THROW so the exact message can be checked as well.
    try {
        installer_from_zip(bytes_of(no_installer));
        FAIL();
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "invalid updater binary format");
    }

    std::string body;
    for (int i = 0; i < 2000; ++i) body += "MZ payload line " + std::to_string(i) + "\n";
    const auto good = make_zip(dir, "good.zip", {{"setup.exe", body}}, "-9");
    std::string flipped = good;
    // The local header is 30 bytes plus the 9-byte name "setup.exe", so data starts at offset 39
    // when no extra field is present. Offset 60 lands in the deflated stream.
    flipped[60] ^= 0x20;  // inside the compressed data
    std::string truncated = good.substr(0, good.size() / 2);
    // The three cases are corrupted data, an archive cut in half, and a two-byte input that is
    // only a signature.
    for (const auto& broken : {flipped, truncated, std::string("PK")}) {
        EXPECT_THROW(installer_from_zip(bytes_of(broken)), UpdateError);
    }
}

}  // namespace
}  // namespace vortell::updater
