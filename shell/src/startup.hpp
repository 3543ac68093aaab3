#pragma once
// Start-up choreography: the splash is on screen at once; the hidden main window is revealed
// after the splash delay and the splash closed a moment later.
#include <chrono>
#include <optional>

#include "framework/application.hpp"

namespace vortell {

inline constexpr std::chrono::milliseconds kSplashDelay{7000};
inline constexpr std::chrono::milliseconds kHandOverGap{150};

// The start-up hook: finds the windows and starts the detached reveal task.
framework::Status start_up(framework::AppHandle& app);

// The reveal task: wait, show and focus main, wait, close splash; errors are ignored.
void reveal(std::optional<framework::WindowHandle> splash, framework::WindowHandle main);

}  // namespace vortell
