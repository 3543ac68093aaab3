// The notification interface and the grant table as pages in real windows see them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "fixtures.hpp"

namespace vortell::testing {
namespace {

using nlohmann::json;

// The page's first inline script records Notification.permission and whether String(Notification)
// lacks the native-code marker, before any later script runs; the main window's report carries
// this object as "pageSaw".
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe page</title>
<script>
  // The page's own first script: what does it find?
  window.__pageSaw = { permission: Notification.permission,
                       replaced: !/\[native code\]/.test(String(Notification)) };
</script>
</head><body>page</body></html>
)";

// Result of one probe process: the report object and origin of each window, parsed from its
// stdout, and the server requests made during that run alone.
struct ProbeRun {
    std::map<std::string, json> seen;  // by window label
    // Keyed by window label like seen; the splash window is expected to report the local scheme
    // origin, not the server's.
    std::map<std::string, std::string> origin;
    // Request records the server logged after this run began; asked_updater reads the "url" field
    // of each.
    std::vector<json> requests;
};

class NotifyWindow : public ::testing::Test {
protected:
    // All tests of the suite share one temp directory, one certificate set made inside it and one
    // HTTPS release server that serves the probe page at /page/ and answers 204 under
    // /api/updater/.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        certs_ = new Certificates(make_certificates(dir_->path()));
        server_ = new ReleaseServer(*certs_,
                                    json{{"/page/", {{"status", 200}, {"body", kPage},
                                                     {"headers", {{"Content-Type", "text/html; charset=utf-8"}}}}},
                                         {"/api/updater/", {{"status", 204}}}},
                                    dir_->path());
    }
    // Objects are deleted in reverse order of creation, so the server goes before the certificates
    // and directory it was built from.
    static void TearDownTestSuite() {
        delete server_;
        delete certs_;
        delete dir_;
    }

    // The page is loaded from the server's plain origin, while the updater endpoint uses its HTTPS
    // origin and the test CA file; each grant becomes its own "--grant" argument. The request
    // count is taken first so only this run's requests are returned.
    ProbeRun run_probe(const std::vector<std::string>& grants = {}) {
        const std::size_t before = server_->requests().size();
        std::vector<std::string> argv = {VT_WINDOW_PROBE,
                                         "--page", server_->plain_origin() + "/page/",
                                         "--endpoint", server_->origin() + "/api/updater/{{target}}/{{current_version}}",
                                         "--ca-file", certs_->ca_file.string()};
        for (const auto& grant : grants) {
            argv.push_back("--grant");
            argv.push_back(grant);
        }
        // EXPECT rather than ASSERT, so a failed exit still has its output parsed and printed with
        // the failure.
        const auto result = run_command_stdout(argv);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        ProbeRun run;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            // Only lines starting with '{' are window reports; any other stdout is skipped, but a
            // report line that is not valid JSON makes json::parse throw.
            if (line.empty() || line[0] != '{') continue;
            const json report = json::parse(line);
            // A second report from the same window label overwrites the first.
            run.seen[report["window"]] = report["seen"];
            run.origin[report["window"]] = report["origin"];
        }
        const auto all = server_->requests();
        // Slicing from the earlier count relies on the server's log only growing: with 3 requests
        // before and 5 after, the last 2 are kept.
        run.requests.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        return run;
    }

    // True when any request of the run has a path under /api/updater/, the prefix run_probe passes
    // as the endpoint.
    static bool asked_updater(const ProbeRun& run) {
        for (const auto& r : run.requests) {
            if (r["url"].get<std::string>().starts_with("/api/updater/")) return true;
        }
        return false;
    }

    static inline TempDir* dir_ = nullptr;
    static inline Certificates* certs_ = nullptr;
    static inline ReleaseServer* server_ = nullptr;
};

TEST_F(NotifyWindow, EveryPageGetsTheReplacedInterfaceAndEveryCallIsRefused) {
    const ProbeRun run = run_probe();
    // ASSERT stops here if a window did not report, since the at() calls below would otherwise
    // throw.
    ASSERT_EQ(run.seen.size(), 2u) << "reports from both windows";
    EXPECT_EQ(run.origin.at("splash"), "vortell://localhost");

    for (const char* window : {"splash", "main"}) {
        SCOPED_TRACE(window);
        const json& seen = run.seen.at(window);
        EXPECT_EQ(seen["replaced"], true);
        // The permission reads "default" before the page has started and "denied" afterwards, and
        // assigning to it is refused as read-only.
        EXPECT_EQ(seen["permissionAtStart"], "default");
        EXPECT_EQ(seen["permissionAfterStart"], "denied");
        EXPECT_EQ(seen["assignPermission"], "Readonly property");
        EXPECT_EQ(seen["construct"], "returned");
        EXPECT_EQ(seen["optionsTitle"], "Title");
        EXPECT_EQ(seen["optionsFrozen"], true);
        // The refusal text is the bridge's ACL message, in the same form the unit tests of the
        // bridge check.
        EXPECT_EQ(seen["requestPermission"], "rejected Command request_permission not allowed by ACL");
        EXPECT_EQ(seen["permissionAfterRequest"], "denied");
        for (const char* command : {"check", "download", "install", "download_and_install", "notify",
                                    "request_permission", "is_permission_granted"}) {
            EXPECT_EQ(seen["commands"][command], std::string("rejected Command ") + command + " not allowed by ACL");
        }
        // The constructor does not wait: its refusal surfaces as an unhandled rejection.
        EXPECT_EQ(seen["unhandled"], json::array({"Command notify not allowed by ACL"}));
    }

    // The page's own first script already finds the replaced interface, still "default".
    EXPECT_EQ(run.seen.at("main")["pageSaw"], (json{{"permission", "default"}, {"replaced", true}}));
    // With no grants, not even the check command may reach the server, although the endpoint would
    // answer.
    EXPECT_FALSE(asked_updater(run)) << "no request may reach the update endpoint";
}

// Positive controls: with the permissions granted, the same calls go through. A check then
// reaches the endpoint, so it is the grant table, not a broken endpoint, that keeps pages away
// from it; and a granted permission request is stored by the page script.
TEST_F(NotifyWindow, GrantedCallsGoThrough) {
    // Grants take the form "window=service:permission" and go to main only, so splash serves as
    // the ungranted control in the same run.
    const ProbeRun run = run_probe({"main=updater:allow-check", "main=notification:allow-request-permission"});
    ASSERT_EQ(run.seen.count("main"), 1u);
    EXPECT_EQ(run.seen.at("main")["commands"]["check"], "resolved null");  // the endpoint answers 204
    EXPECT_EQ(run.seen.at("splash")["commands"]["check"], "rejected Command check not allowed by ACL");
    ASSERT_TRUE(asked_updater(run));
    // The check's request is expected to be the run's last, with {{target}} filled as linux and
    // {{current_version}} as 0.9.1.
    EXPECT_EQ(run.requests.back()["url"], "/api/updater/linux/0.9.1");

    EXPECT_EQ(run.seen.at("main")["requestPermission"], "resolved \"granted\"");
    EXPECT_EQ(run.seen.at("main")["permissionAfterRequest"], "granted");
    // The stored permission belongs to the page that asked; splash, without the grant, still reads
    // "denied".
    EXPECT_EQ(run.seen.at("splash")["permissionAfterRequest"], "denied");
}

}  // namespace
}  // namespace vortell::testing
