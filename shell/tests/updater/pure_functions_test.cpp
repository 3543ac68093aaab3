// Versions, endpoint templates, release manifests and installer command lines.
#include <gtest/gtest.h>

#include "updater/endpoint.hpp"
#include "updater/error.hpp"
#include "updater/installer_args.hpp"
#include "updater/platform.hpp"
#include "updater/release.hpp"
#include "updater/semver.hpp"

namespace vortell::updater {
namespace {

// Returns the UpdateError message, or the "(no error)" marker so a success cannot be mistaken for
// an empty message. Other exception types propagate.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const UpdateError& e) {
        return e.what();
    }
    return "(no error)";
}

// The rows test numeric rather than text comparison (0.9.1 < 0.10.0, 2.0.0 < 10.0.0, beta.2 <
// beta.11). They also check that a pre-release ranks below its release, that fewer identifiers
// rank lower, and that numeric identifiers rank below alphanumeric ones. Each pair is checked both
// ways.
TEST(SemVer, OrdersBySemverPrecedence) {
    // Each row: lower, higher.
    const std::pair<const char*, const char*> ordered[] = {
        {"0.9.1", "0.9.2"},          {"0.9.1", "0.10.0"},           {"0.9.9", "1.0.0"},
        {"1.0.0-alpha", "1.0.0"},    {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"},  {"2.0.0", "10.0.0"},
    };
    for (const auto& [low, high] : ordered) {
        const auto a = SemVer::parse(low), b = SemVer::parse(high);
        ASSERT_TRUE(a && b) << low << " / " << high;
        EXPECT_LT(compare_precedence(*a, *b), 0) << low << " < " << high;
        EXPECT_GT(compare_precedence(*b, *a), 0) << high << " > " << low;
    }
    // Build metadata does not affect precedence, yet == still tells the two apart, so equality is
    // stricter than equal precedence.
    EXPECT_EQ(compare_precedence(*SemVer::parse("1.0.0+a"), *SemVer::parse("1.0.0+b")), 0);
    EXPECT_FALSE(*SemVer::parse("1.0.0+a") == *SemVer::parse("1.0.0+b"));
    EXPECT_EQ(SemVer::parse("1.2.3-rc.1+build.5")->to_string(), "1.2.3-rc.1+build.5");
}

TEST(SemVer, RejectsMalformedText) {
    // Rejected: missing or extra parts, leading zeros in numbers and numeric pre-release
    // identifiers, empty pre-release or build, a "v" prefix, non-numeric parts, an empty
    // identifier between dots, a number too large, and leading space.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3", "1.2.x",
                            "1.2.3-a..b", "99999999999999999999.0.0", " 1.2.3"}) {
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
    }
}

TEST(Endpoint, FillsEncodedAndPlainVariables) {
    // Field order, as the expected URLs show: current version, target, arch, bundle type.
    const EndpointVariables vars{"0.9.1", "linux", "x86_64", "deb"};
    EXPECT_EQ(fill_endpoint("https://h/api/updater/{{target}}/{{current_version}}", vars),
              "https://h/api/updater/linux/0.9.1");
    // Percent-encoded braces count as placeholders too, in the path and in the query.
    EXPECT_EQ(fill_endpoint("https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/{{bundle_type}}?v=%7B%7Bcurrent_version%7D%7D",
                            vars),
              "https://h/linux/x86_64/deb?v=0.9.1");
    // Values cannot add path segments or a query.
    EXPECT_EQ(fill_endpoint("https://h/{{target}}/x", {"1.0.0+b/c", "../admin?x=1", "a", "b"}),
              "https://h/..%2Fadmin%3Fx%3D1/x");
    EXPECT_EQ(fill_endpoint("https://h/{{current_version}}", {"1.0.0+b/c", "", "", ""}), "https://h/1.0.0%2Bb%2Fc");
}

TEST(Endpoint, RequiresAListOfHttpsUrls) {
    // One insecure entry rejects the whole list. An https URL with no host is also insecure, and
    // the scheme is matched without regard to case.
    EXPECT_EQ(error_of([] { require_secure_endpoints({}); }), "Updater does not have any endpoints set.");
    const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
    EXPECT_EQ(error_of([] { require_secure_endpoints({"http://example.org/u"}); }), insecure);
    EXPECT_EQ(error_of([] { require_secure_endpoints({"https://example.org/u", "ftp://example.org/"}); }), insecure);
    EXPECT_EQ(error_of([] { require_secure_endpoints({"https:///path-only"}); }), insecure);
    EXPECT_EQ(error_of([] { require_secure_endpoints({"HTTPS://example.org/u", "https://b/"}); }), "(no error)");
}

TEST(Platform, KeysGoFromPackagingKindToGeneric) {
    // Keys run from most to least specific: target-arch-bundle, then target-arch. An unknown
    // bundle type leaves only the generic key.
    EXPECT_EQ(platform_keys({"windows", "x86_64", "nsis"}),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(platform_keys({"windows", "x86_64", "unknown"}), (std::vector<std::string>{"windows-x86_64"}));
    // Expects the tests to run on Linux.
    EXPECT_EQ(current_platform().target, "linux");
}

TEST(ReleaseManifest, PicksFirstPresentPlatformKey) {
    const auto manifest = parse_release_manifest(R"({
        "version": "1.0.0", "notes": "n", "pub_date": "2026-01-01T00:00:00Z", "extra": 1,
        "platforms": {"linux-x86_64": {"url": "https://g", "signature": "gs"},
                      "linux-x86_64-deb": {"url": "https://d", "signature": "ds"}}})");
    EXPECT_EQ(manifest.version.to_string(), "1.0.0");
    EXPECT_EQ(manifest.notes, "n");
    // The caller's key order decides, not the manifest's: the deb key wins here. With the rpm key
    // absent, it falls back to the generic entry.
    EXPECT_EQ(choose_download(manifest, {"linux-x86_64-deb", "linux-x86_64"}).url, "https://d");
    EXPECT_EQ(choose_download(manifest, {"linux-x86_64-rpm", "linux-x86_64"}).signature, "gs");
    // The error lists every key tried, each in backticks, in the given order.
    EXPECT_EQ(error_of([&] { choose_download(manifest, {"windows-x86_64-nsis", "windows-x86_64"}); }),
              "None of the fallback platforms `windows-x86_64-nsis`, `windows-x86_64` were found in the response "
              "`platforms` object");
}

TEST(ReleaseManifest, TopLevelDownloadNeedsUrlAndSignature) {
    // Without platforms, the top-level url and signature are used. A "name" field is accepted in
    // place of "version".
    EXPECT_EQ(choose_download(parse_release_manifest(R"({"name":"2.0.0","url":"u","signature":"s"})"), {"k"}).url, "u");
    EXPECT_EQ(error_of([] { choose_download(parse_release_manifest(R"({"version":"2.0.0","signature":"s"})"), {"k"}); }),
              "the `url` field was not set on the updater response");
    EXPECT_EQ(error_of([] { choose_download(parse_release_manifest(R"({"version":"2.0.0","url":"u"})"), {"k"}); }),
              "the `signature` field was not set on the updater response");
}

TEST(ReleaseManifest, UnreadableBodiesAreErrors) {
    // Each body must fail with the same prefix: empty, not JSON, not an object, no version, a
    // version that is not semver or not a string, platforms not an object, an entry not an object,
    // or a url that is not a string.
    for (const char* body : {"", "not json", "[]", R"({"notes":"x"})", R"({"version":"next"})", R"({"version":3})",
                             R"({"version":"1.0.0","platforms":[]})", R"({"version":"1.0.0","platforms":{"k":1}})",
                             R"({"version":"1.0.0","platforms":{"k":{"url":5}}})"}) {
        EXPECT_NE(error_of([&] { parse_release_manifest(body); }).find("Could not read the release JSON"),
                  std::string::npos)
            << body;
    }
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Installer, IdentifiesPackagesByTheirFirstBytes) {
    // The explicit lengths keep embedded zero bytes, which a plain literal would cut off. The two
    // 11-byte cases share their first 8 bytes, so identification must look past that prefix. "P"
    // is a truncated prefix of the zip case and must not match.
    const std::pair<std::string, std::optional<PackageKind>> cases[] = {
        {"PK\x03\x04rest", PackageKind::Zip},
        {"MZ\x90\x00", PackageKind::Nsis},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00", 9), PackageKind::Msi},
        {"!<arch>\ndebian-binary   ", PackageKind::Deb},
        {"\xED\xAB\xEE\xDB\x03\x00", PackageKind::Rpm},
        {std::string("\x7F" "ELF\x02\x01\x01\x00" "AI\x02", 11), PackageKind::AppImage},
        {std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00\x00", 11), std::nullopt},
        {"P", std::nullopt},
        {"", std::nullopt},
        {"#!/bin/sh\n", std::nullopt},
    };
    for (const auto& [content, kind] : cases) EXPECT_EQ(identify_package(bytes(content)), kind) << content;
}

TEST(Installer, NsisArgumentsFollowTheInstallMode) {
    const std::vector<std::string> own = {"--flag", "a b"}, extra = {"/D=C:\\x"};
    // Passive adds /P /R, quiet adds /S /R, basic UI adds neither. Then come /UPDATE /ARGS, the
    // program's own arguments, and last the extra installer arguments.
    EXPECT_EQ(nsis_arguments(InstallMode::Passive, own, extra),
              (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--flag", "a b", "/D=C:\\x"}));
    EXPECT_EQ(nsis_arguments(InstallMode::Quiet, {}, {}), (std::vector<std::string>{"/S", "/R", "/UPDATE", "/ARGS"}));
    EXPECT_EQ(nsis_arguments(InstallMode::BasicUi, {"x"}, {}), (std::vector<std::string>{"/UPDATE", "/ARGS", "x"}));
    // Only the argument with a space gets quotes when the line is joined.
    EXPECT_EQ(windows_command_line(nsis_arguments(InstallMode::Passive, own, {})), "/P /R /UPDATE /ARGS --flag \"a b\"");
}

TEST(Installer, MsiArgumentsCarryTheProgramArguments) {
    EXPECT_EQ(msiexec_path(std::string("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
    // Without a Windows directory, the bare program name is used.
    EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
    // Extra arguments go after the mode flags. LAUNCHAPPARGS is the program arguments, each quoted
    // for Windows, with every quote then doubled inside a quoted value. For example, q"x is first
    // quoted as "q\"x" and then becomes ""q\""x"".
    const auto args = msi_arguments("C:\\Temp\\u 1.msi", InstallMode::Passive, {"--a", "two words", "q\"x"}, {"/l*v", "log"});
    EXPECT_EQ(args, (std::vector<std::string>{"/i", "C:\\Temp\\u 1.msi", "/passive", "/promptrestart", "/l*v", "log",
                                              "AUTOLAUNCHAPP=True",
                                              "LAUNCHAPPARGS=\"--a \"\"two words\"\" \"\"q\\\"\"x\"\"\""}));
    // Index 2 is always the mode flag: /passive, /quiet or /qb+. With no program arguments the
    // property is an empty quoted value.
    EXPECT_EQ(msi_arguments("p.msi", InstallMode::Quiet, {}, {})[2], "/quiet");
    EXPECT_EQ(msi_arguments("p.msi", InstallMode::BasicUi, {}, {})[2], "/qb+");
    EXPECT_EQ(msi_arguments("p.msi", InstallMode::Quiet, {}, {}).back(), "LAUNCHAPPARGS=\"\"");
    // The path with a space is quoted, while the property carrying quotes is passed through
    // unchanged.
    EXPECT_EQ(msi_command_line({"/i", "C:\\a b.msi", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"x\""}),
              "/i \"C:\\a b.msi\" AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"x\"");
}

TEST(Installer, WindowsPlansRunTheInstallerOrMsiexec) {
    // An NSIS package is run directly with the NSIS arguments. An MSI package is run through
    // msiexec from the given Windows directory. Zip, Deb and AppImage are refused.
    const auto nsis = windows_install_plan(PackageKind::Nsis, "C:\\Temp\\setup.exe", InstallMode::Passive,
                                           {"--minimized"}, {}, std::string("C:\\Windows"));
    EXPECT_EQ(nsis.file, "C:\\Temp\\setup.exe");
    EXPECT_EQ(nsis.parameters, "/P /R /UPDATE /ARGS --minimized");
    const auto msi = windows_install_plan(PackageKind::Msi, "C:\\Temp\\my app.msi", InstallMode::Quiet,
                                          {"--minimized", "a b"}, {}, std::string("C:\\Windows"));
    EXPECT_EQ(msi.file, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msi.parameters, "/i \"C:\\Temp\\my app.msi\" /quiet /promptrestart AUTOLAUNCHAPP=True "
                              "LAUNCHAPPARGS=\"--minimized \"\"a b\"\"\"");
    for (PackageKind other : {PackageKind::Zip, PackageKind::Deb, PackageKind::AppImage}) {
        EXPECT_EQ(error_of([&] { windows_install_plan(other, "x", InstallMode::Passive, {}, {}, std::nullopt); }),
                  "invalid updater binary format");
    }
}

TEST(Installer, QuotesWindowsArgumentsForCommandLineToArgv) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},          {"", "\"\""},
        {"two words", "\"two words\""}, {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "C:\\dir\\"},  {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_windows_argument(arg), quoted) << arg;
}

TEST(Installer, LinuxPackagesGoToTheSystemPackageManager) {
    // Deb goes to dpkg -i and Rpm to rpm -U, both through pkexec. Any other kind has no command,
    // so the result is empty.
    EXPECT_EQ(linux_install_command(PackageKind::Deb, "/tmp/u.deb"),
              (std::vector<std::string>{"pkexec", "dpkg", "-i", "/tmp/u.deb"}));
    EXPECT_EQ(linux_install_command(PackageKind::Rpm, "/tmp/u.rpm"),
              (std::vector<std::string>{"pkexec", "rpm", "-U", "/tmp/u.rpm"}));
    EXPECT_FALSE(linux_install_command(PackageKind::Nsis, "/tmp/u.exe"));
}

}  // namespace
}  // namespace vortell::updater
