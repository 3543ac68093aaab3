#pragma once
// Application object: built once from a manifest, the local scheme and the attached services,
// then run on the main thread until its last window closes.
//
//   ApplicationBuilder builder(manifest);
//   builder.local_scheme({"vortell", "localhost", handler});
//   builder.attach(std::move(service));          // in attach order
//   builder.on_startup([](AppHandle& app) { ...; return Status::ok(); });
//   auto app = builder.build();                   // or an error
//   app.value->run();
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

class AppCore;
class Backend;

// A window created from the window table. Copyable; every operation is safe from any thread:
// from another thread it is carried to the main thread and the caller waits for its outcome.
// Operations on a window that has been closed fail with "window closed".
class WindowHandle {
public:
    WindowHandle(std::shared_ptr<AppCore> core, unsigned id, std::string label);

    const std::string& label() const { return label_; }
    Status show() const;
    Status focus() const;   // raise and give keyboard focus
    Status close() const;   // ordinary close handling; the loop ends with the last window

private:
    std::shared_ptr<AppCore> core_;
    unsigned id_;
    std::string label_;
};

// The running application as services and the start-up hook see it. Thread-safe unless noted.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    const AppManifest& manifest() const;
    // Main thread only: the window created from the table under this label, if it is open.
    std::optional<WindowHandle> window(const std::string& label) const;
    // Runs `task` on the main thread (later, from the event loop).
    void post(std::function<void()> task) const;
    // Ends the event loop; run() then returns with this exit code.
    void exit(int code) const;

private:
    std::shared_ptr<AppCore> core_;
};

// Called once on the main thread when the loop has started, right after the windows of the
// table were created. A failure ends run() with that failure (Error::Kind::StartupHook).
using StartupHook = std::function<Status(AppHandle&)>;

class Application {
public:
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    struct RunResult {
        enum class Kind { Exited, StartupHookFailed, BackendFailed } kind = Kind::Exited;
        int exit_code = 0;
        std::string error;  // for the failure kinds
    };
    RunResult run();

private:
    friend class ApplicationBuilder;
    explicit Application(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<AppCore> core_;
};

class ApplicationBuilder {
public:
    explicit ApplicationBuilder(AppManifest manifest);
    ~ApplicationBuilder();

    ApplicationBuilder& local_scheme(LocalScheme scheme);
    ApplicationBuilder& attach(std::unique_ptr<Service> service);  // null services are skipped
    ApplicationBuilder& on_startup(StartupHook hook);
    // Defaults to the platform backend; tests may pass another.
    ApplicationBuilder& backend(std::unique_ptr<Backend> backend);

    struct BuildResult {
        std::unique_ptr<Application> app;  // null on failure
        std::string error;
    };
    BuildResult build();

private:
    AppManifest manifest_;
    std::optional<LocalScheme> scheme_;
    std::vector<std::unique_ptr<Service>> services_;
    StartupHook hook_;
    std::unique_ptr<Backend> backend_;
};

}  // namespace vortell::framework
