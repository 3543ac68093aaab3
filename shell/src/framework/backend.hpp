#pragma once
// The narrow seam between the framework and a platform's window/web-view toolkit. The GTK +
// WebKitGTK implementation lives in gtk/; a Windows one would sit beside it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_manifest.hpp"
#include "scheme.hpp"
#include "service.hpp"
#include "status.hpp"

namespace vortell::framework {

// Everything shared by all web views, fixed before the first window is created.
struct WebSetup {
    std::string application_id;  // names the persistent data folder
    std::optional<LocalScheme> scheme;
    std::vector<PageScript> page_scripts;  // in injection order
    // A page posted `message` (JSON text) to the bridge. Called on the main thread; the reply
    // must also be answered on the main thread.
    std::function<void(const std::string& message, const std::string& window,
                       const std::string& origin, std::shared_ptr<Reply> reply)>
        on_bridge_message;
};

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    // Main thread only.
    virtual Status show() = 0;
    virtual Status focus() = 0;
    virtual Status close() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual Status init(const WebSetup& setup) = 0;
    // `on_closed` runs once when the native window is gone (after close handling).
    virtual std::unique_ptr<NativeWindow> create_window(const WindowSpec& spec, const Icon& icon,
                                                        std::function<void()> on_closed) = 0;
    // Runs the event loop; `on_started` is called once from inside the loop.
    virtual void run(std::function<void()> on_started) = 0;
    virtual void quit() = 0;                               // main thread
    virtual void post(std::function<void()> task) = 0;     // any thread
    virtual bool on_main_thread() const = 0;               // any thread
};

std::unique_ptr<Backend> make_platform_backend();

}  // namespace vortell::framework
