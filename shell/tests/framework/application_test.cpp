// The window framework with its real GTK backend (needs a display: run through CTest under
// scripts/with-display.sh). Window operations requested from another thread are carried to the
// main thread and their outcome comes back; the loop ends with the last window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "framework/application.hpp"
#include "startup.hpp"

using namespace vortell::framework;

namespace {

// Every window is hidden and blank; the threading test relies on this, since focusing a hidden
// window must fail.
AppManifest manifest_with(std::vector<std::string> labels) {
    AppManifest manifest;
    manifest.product_name = "Vortell Chat";
    manifest.identifier = "com.vortell-labs.chat.test";
    for (auto& label : labels) {
        WindowSpec spec;
        spec.label = label;
        spec.title = "framework test";
        spec.url = "about:blank";
        spec.visible = false;
        manifest.windows.push_back(spec);
    }
    return manifest;
}

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    }
};

}  // namespace

TEST_F(FrameworkTest, StartUpWithoutAMainWindowStopsWithMissingMainWindow) {
    ApplicationBuilder builder(manifest_with({"splash"}));
    // The real startup hook, given only a splash window, must make run report StartupHookFailed
    // with its message.
    builder.on_startup(vortell::start_up);
    auto built = builder.build();
    ASSERT_TRUE(built.app) << built.error;
    auto result = built.app->run();
    EXPECT_EQ(result.kind, Application::RunResult::Kind::StartupHookFailed);
    EXPECT_EQ(result.error, "missing main window");
}

TEST_F(FrameworkTest, WindowOperationsFromAnotherThreadReportTheirOutcome) {
    std::vector<std::string> outcomes;
    std::thread worker;
    ApplicationBuilder builder(manifest_with({"first", "second"}));
    builder.on_startup([&](AppHandle& app) {
        EXPECT_FALSE(app.window("absent"));
        auto first = app.window("first");
        auto second = app.window("second");
        if (!first || !second) return Status::failure("windows were not created");
        // Window handles are copied by value into the worker. outcomes is read only after join, so
        // every push_back has finished by then.
        worker = std::thread([&outcomes, first = *first, second = *second] {
            // A failed status is recorded by its error text, so the six entries must match the
            // expected strings in order.
            auto record = [&](const Status& s) { outcomes.push_back(s ? "ok" : s.error()); };
            record(first.focus());   // hidden: cannot take the focus yet
            record(first.show());
            record(first.focus());
            record(first.close());
            record(first.show());    // already closed
            record(second.close());  // the last window: the loop ends
        });
        return Status::ok();
    });
    auto built = builder.build();
    ASSERT_TRUE(built.app) << built.error;
    auto result = built.app->run();
    // run returns only after second.close(), the worker's last call, has been carried out.
    worker.join();
    EXPECT_EQ(result.kind, Application::RunResult::Kind::Exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"window is hidden", "ok", "ok", "ok", "window closed", "ok"}));
}

TEST_F(FrameworkTest, ExitEndsTheLoopWithItsCode) {
    ApplicationBuilder builder(manifest_with({"main"}));
    builder.on_startup([](AppHandle& app) {
        // The detached thread owns its own copy of the handle rather than the hook's reference.
        auto handle = std::make_shared<AppHandle>(app);
        std::thread([handle] { handle->exit(3); }).detach();
        return Status::ok();
    });
    auto built = builder.build();
    ASSERT_TRUE(built.app);
    auto result = built.app->run();
    EXPECT_EQ(result.kind, Application::RunResult::Kind::Exited);
    // The code passed to exit from another thread becomes the run result's exit code.
    EXPECT_EQ(result.exit_code, 3);
}
