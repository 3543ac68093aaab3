/*
 * Start-up hook and reveal task. The hook fails only when main is missing and hands both windows
 * to a detached thread, so it returns at once while reveal sleeps through both delays.
 */
#include "startup.hpp"

#include <thread>

namespace vortell {

framework::Status start_up(framework::AppHandle& app) {
    auto splash = app.window("splash");  // may be absent
    auto main = app.window("main");
    if (!main) return framework::Status::failure("missing main window");
    std::thread(reveal, std::move(splash), std::move(*main)).detach();
    return framework::Status::ok();
}

void reveal(std::optional<framework::WindowHandle> splash, framework::WindowHandle main) {
    std::this_thread::sleep_for(kSplashDelay);
    (void)main.show();
    (void)main.focus();
    std::this_thread::sleep_for(kHandOverGap);
    if (splash) (void)splash->close();
}

}  // namespace vortell
