// The program itself (its window-test build, whose main window opens a local page): the page it
// loads finds the replaced notification interface, every bridge call is refused, and asking for
// an update check makes no request to the update endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures.hpp"

namespace vortell::testing {
namespace {

using nlohmann::json;

// The main window is hidden for its first seconds; the page reports over HTTP all the same.
constexpr const char* kMainPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>main page</title>
<script>
  'use strict';
  var seen = { permissionAtStart: Notification.permission,
               replaced: !/\[native code\]/.test(String(Notification)) };
  var unhandled = [];
  addEventListener('unhandledrejection', function (event) {
    unhandled.push(String(event.reason));
    event.preventDefault();
  });
  function outcome(promise) {
    return promise.then(function (v) { return 'resolved ' + JSON.stringify(v); },
                        function (e) { return 'rejected ' + String(e); });
  }
  function later(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  addEventListener('load', async function () {
    await later(50);
    seen.permissionAfterStart = Notification.permission;
    try { Notification.permission = 'granted'; seen.assignPermission = 'no error'; }
    catch (error) { seen.assignPermission = error.message; }
    new Notification('Title', { body: 'hello' });
    seen.requestPermission = await outcome(Notification.requestPermission());
    seen.commands = {};
    for (const command of ['check', 'download', 'install', 'download_and_install']) {
      seen.commands[command] = await outcome(window.__VORTELL__.invoke('updater', command, {}));
    }
    await later(100);
    seen.unhandled = unhandled;
    fetch('/report', { method: 'POST', body: JSON.stringify(seen) });
  });
</script>
</head><body>main page</body></html>
)";

TEST(Program, MainPageGetsTheReplacedInterfaceAndNoUpdateRequestIsMade) {
    // VT_PROGRAM is empty when the build has no window-test program, and then the test is skipped.
    if (std::string(VT_PROGRAM).empty()) GTEST_SKIP() << "the window-test build of the program is not part of this build";
    TempDir dir;
    const Certificates certs = make_certificates(dir.path());
    // The server answers "/" with the page, "/report" with 204, and "/api/updater/" with 204, the
    // no-update reply. An update request would therefore succeed quietly, and only the final loop
    // over recorded requests can catch it.
    const ReleaseServer server(certs,
                               json{{"/", {{"status", 200}, {"body", kMainPage},
                                           {"headers", {{"Content-Type", "text/html; charset=utf-8"}}}}},
                                    {"/report", {{"status", 204}}},
                                    {"/api/updater/", {{"status", 204}}}},
                               dir.path(), VT_PROGRAM_PORT);

    std::optional<json> report;
    {
        // Leaving this block destroys the process object, which ends the program before the
        // assertions.
        BackgroundProcess program({VT_PROGRAM});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        // Polls every 200 ms and stops at the first report, when the program exits on its own, or
        // after 45 s. Each pass rescans every recorded request.
        while (!report && program.running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (const auto& request : server.requests()) {
                if (request["url"] == "/report") report = json::parse(request["body"].get<std::string>());
            }
        }
    }  // the program is ended here
    ASSERT_TRUE(report) << "the main page never reported";

    // replaced is true when String(Notification) no longer contains [native code]. The permission
    // starts as default and reads denied 50 ms after load.
    EXPECT_EQ((*report)["replaced"], true);
    EXPECT_EQ((*report)["permissionAtStart"], "default");
    EXPECT_EQ((*report)["permissionAfterStart"], "denied");
    // The page runs in strict mode, so assigning the read-only permission throws and its message
    // is recorded.
    EXPECT_EQ((*report)["assignPermission"], "Readonly property");
    EXPECT_EQ((*report)["requestPermission"], "rejected Command request_permission not allowed by ACL");
    // Each updater command must be rejected with the ACL message rather than reaching an updater
    // error.
    for (const char* command : {"check", "download", "install", "download_and_install"}) {
        EXPECT_EQ((*report)["commands"][command], std::string("rejected Command ") + command + " not allowed by ACL");
    }
    // The only unhandled rejection expected is the one from new Notification, whose notify command
    // is refused; the page suppresses it with preventDefault.
    EXPECT_EQ((*report)["unhandled"], json::array({"Command notify not allowed by ACL"}));
    // Checked over every recorded request, so a call made before or after the report is caught
    // too.
    for (const auto& request : server.requests()) {
        EXPECT_FALSE(request["url"].get<std::string>().starts_with("/api/updater/")) << request["url"];
    }
}

}  // namespace
}  // namespace vortell::testing
