// The bridge's grant table: every command is refused unless a grant covers window, origin
// and a declared permission of that service.
#include <gtest/gtest.h>

#include "framework/bridge.hpp"
#include "manifest.hpp"

using namespace vortell::framework;

namespace {

// Keeps the outcome as one comparable string: "resolved " plus the JSON dump, or "rejected " plus
// the message; it stays empty if the bridge never replies.
struct RecordingReply : Reply {
    void resolve(nlohmann::json value) override { outcome = "resolved " + value.dump(); }
    void reject(std::string message) override { outcome = "rejected " + message; }
    std::string outcome;
};

// Dispatches one raw message as though it came from the given window and origin; the defaults
// match the single grant of the second test.
std::string call(Bridge& bridge, const std::string& message, const std::string& window = "main",
                 const std::string& origin = "https://chat.example") {
    auto reply = std::make_shared<RecordingReply>();
    bridge.dispatch(message, window, origin, reply);
    return reply->outcome;
}

// Declares two permissions for the notification service but registers a handler for notify alone;
// handled is captured by reference, so the caller's counter must outlive any dispatch.
void add_notification_service(Bridge& bridge, int& handled) {
    bridge.permissions().declare("notification", {"allow-notify", {"notify"}});
    bridge.permissions().declare("notification", {"allow-request-permission", {"request_permission"}});
    bridge.add_command("notification", "notify", [&handled](const CommandCall& c, std::shared_ptr<Reply> r) {
        ++handled;
        r->resolve(c.args);
    });
}

}  // namespace

// The real manifest's grants are tried for both windows with their origins, on a declared service
// and on an updater command.
TEST(Bridge, TheManifestGrantsNothing) {
    auto manifest = vortell::build_manifest();
    Bridge bridge(manifest.grants);
    int handled = 0;
    add_notification_service(bridge, handled);
    for (const auto& [window, origin] : {std::pair{"main", "https://chat.vortellchat.io"},
                                         std::pair{"splash", "vortell://localhost"}}) {
        EXPECT_EQ(call(bridge, R"({"service":"notification","command":"notify","args":{"title":"t"}})", window, origin),
                  "rejected Command notify not allowed by ACL");
        EXPECT_EQ(call(bridge, R"({"service":"updater","command":"check"})", window, origin),
                  "rejected Command check not allowed by ACL");
    }
    // Zero handler calls shows the refusal happens before dispatch reaches any handler.
    EXPECT_EQ(handled, 0);
}

TEST(Bridge, GrantsCoverOnlyTheirWindowsOriginsAndCommands) {
    Bridge bridge({{{"main"}, {"https://chat.example"}, {"notification:allow-notify", "notification:allow-undeclared"}}});
    int handled = 0;
    add_notification_service(bridge, handled);
    const char* notify = R"({"service":"notification","command":"notify","args":{"title":"t"}})";
    EXPECT_EQ(call(bridge, notify), R"(resolved {"title":"t"})");
    // Window and origin must both match the grant: changing either alone leads to refusal.
    EXPECT_EQ(call(bridge, notify, "splash"), "rejected Command notify not allowed by ACL");
    EXPECT_EQ(call(bridge, notify, "main", "https://evil.example"), "rejected Command notify not allowed by ACL");
    // request_permission is declared but not granted, so it is refused before its missing handler
    // matters.
    EXPECT_EQ(call(bridge, R"({"service":"notification","command":"request_permission"})"),
              "rejected Command request_permission not allowed by ACL");
    // The permission names the service it belongs to: another service's command is not covered.
    EXPECT_EQ(call(bridge, R"({"service":"updater","command":"notify"})"), "rejected Command notify not allowed by ACL");
    // Unparsable text and a non-string service get their own message, distinct from the ACL
    // refusal.
    EXPECT_EQ(call(bridge, "not json"), "rejected Invalid bridge message");
    EXPECT_EQ(call(bridge, R"({"service":1,"command":"notify"})"), "rejected Invalid bridge message");
    // Only the first, fully covered call reached the handler.
    EXPECT_EQ(handled, 1);
}
