/*
 * Combines a manifest, a backend, the bridge and the attached services into one runnable
 * application. ApplicationBuilder::build creates a shared AppCore and gives each service a Context
 * through which it adds page scripts, commands and permissions. It then routes the backend's
 * bridge callback into Bridge::dispatch behind a ThreadSafeReply and initialises the backend.
 * Application::run enters the backend loop, whose start callback creates one native window per
 * manifest entry and then runs the startup hook. The loop ends through stop, which keeps the first
 * RunResult and quits the backend; it runs on the last window close, on exit, or on a start-up
 * failure.
 */
#include "framework/application.hpp"

#include <atomic>
#include <future>
#include <map>

#include "framework/backend.hpp"
#include "framework/bridge.hpp"

namespace vortell::framework {

// Shared state of one application. Window bookkeeping is touched on the main thread only;
// other threads reach it through Backend::post.
class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    // bridge reads manifest.grants after manifest has been moved in. That works only because
    // manifest is declared before bridge; swapping the two fields would read an unconstructed
    // manifest.
    AppCore(AppManifest m, std::unique_ptr<Backend> b)
        : manifest(std::move(m)), backend(std::move(b)), bridge(manifest.grants) {}

    AppManifest manifest;
    std::unique_ptr<Backend> backend;
    Bridge bridge;
    StartupHook hook;
    // Owns the services once build moves them out of the builder, so they live as long as the
    // core.
    std::vector<std::unique_ptr<Service>> services;

    struct OpenWindow {
        std::string label;
        std::unique_ptr<NativeWindow> native;
    };
    // Keyed by the ids that start assigns from 1 in table order. window_closed removes entries as
    // the native windows go away.
    std::map<unsigned, OpenWindow> windows;
    // run sets this and stop clears it with exchange. It is atomic because on_main reads it from
    // other threads.
    std::atomic<bool> running{false};
    // Starts as Exited with code 0 and is overwritten only by the first stop that finds running
    // set.
    Application::RunResult result;

    // Runs a window operation on the main thread and reports its outcome to the caller.
    Status on_main(std::function<Status()> operation) {
        // On the main thread the operation runs directly. Posting it and then waiting would block
        // the very loop that has to run it.
        if (backend->on_main_thread()) return operation();
        // Outside the loop a posted task might never run, so the caller gets an answer at once
        // instead of waiting.
        if (!running) return Status::failure("application is not running");
        // The promise is move-only, but std::function needs a copyable lambda, so the promise is
        // shared through a pointer.
        auto promise = std::make_shared<std::promise<Status>>();
        auto outcome = promise->get_future();
        backend->post([promise, operation = std::move(operation)] { promise->set_value(operation()); });
        try {
            // Blocks the calling thread until the main thread has run the operation.
            return outcome.get();
        } catch (const std::future_error&) {  // the loop ended before the request ran
            return Status::failure("application is not running");
        }
    }

    // Takes a pointer to a NativeWindow member. Holding self keeps the core alive until the posted
    // lookup runs. The id is looked up only on the main thread, so a window closed after its
    // handle was made gives "window closed".
    Status with_window(unsigned id, Status (NativeWindow::*operation)()) {
        auto self = shared_from_this();
        return on_main([self, id, operation]() -> Status {
            auto it = self->windows.find(id);
            if (it == self->windows.end()) return Status::failure("window closed");
            // NativeWindow::close can end in window_closed, which erases this entry; `it` is not
            // used after the call.
            return (it->second.native.get()->*operation)();
        });
    }

    // Reached through the on_closed callback given to the backend. Closing the last window ends
    // the run with Exited and code 0.
    void window_closed(unsigned id) {
        windows.erase(id);
        if (windows.empty()) stop(Application::RunResult{});
    }

    // exchange lets only the first call record a result. For example, if the startup hook fails
    // and a window then closes, the second stop is ignored.
    void stop(Application::RunResult outcome) {
        if (!running.exchange(false)) return;
        result = std::move(outcome);
        // Each caller in this file already runs inside the event loop, which Backend::quit
        // requires.
        backend->quit();
    }

    // Window ids follow table order: for a table with "main" then "settings", these get ids 1 and
    // 2.
    void start() {
        unsigned next_id = 1;
        // The core owns the native windows, so their close callbacks hold only a weak pointer. A
        // strong one would keep the core alive through its own windows.
        std::weak_ptr<AppCore> weak = shared_from_this();
        for (const auto& spec : manifest.windows) {
            const unsigned id = next_id++;
            auto native = backend->create_window(spec, manifest.default_icon, [weak, id] {
                if (auto core = weak.lock()) core->window_closed(id);
            });
            // Windows created before the failing one stay in the map. The run ends with
            // BackendFailed and exit code 1.
            if (!native) {
                stop({Application::RunResult::Kind::BackendFailed, 1, "cannot create window " + spec.label});
                return;
            }
            windows.emplace(id, OpenWindow{spec.label, std::move(native)});
        }
        // The hook runs only after every window exists, so AppHandle::window can find them all.
        if (hook) {
            AppHandle handle(shared_from_this());
            if (auto status = hook(handle); !status) {
                stop({Application::RunResult::Kind::StartupHookFailed, 1, status.error()});
                return;
            }
        }
        // With no window open nothing else would end the loop. If an earlier stop already ran,
        // this call does nothing.
        if (windows.empty()) stop(Application::RunResult{});
    }
};

namespace {

// Carries answers to the main thread and makes sure every call is answered exactly once.
class ThreadSafeReply : public Reply {
public:
    // The core is held weakly, so a reply that a handler keeps does not keep the application
    // alive. command is kept only for the no-reply message.
    ThreadSafeReply(std::weak_ptr<AppCore> core, std::shared_ptr<Reply> inner, std::string command)
        : core_(std::move(core)), inner_(std::move(inner)), command_(std::move(command)) {}
    // A handler that drops its reply unanswered still settles the page's promise. For example,
    // "open" returning without an answer gives "Command open gave no reply".
    ~ThreadSafeReply() override {
        if (!answered_) deliver([](Reply& r, const std::string& command) { r.reject("Command " + command + " gave no reply"); });
    }
    void resolve(nlohmann::json value) override {
        // The first answer wins across threads, and later resolve or reject calls are ignored.
        if (answered_.exchange(true)) return;
        deliver([value = std::move(value)](Reply& r, const std::string&) { r.resolve(value); });
    }
    void reject(std::string message) override {
        if (answered_.exchange(true)) return;
        deliver([message = std::move(message)](Reply& r, const std::string&) { r.reject(message); });
    }

private:
    // Every answer is posted to the main thread, even from the main thread itself, because
    // WebSetup requires replies to be answered there. When the core is gone the answer is dropped.
    template <typename F>
    void deliver(F answer) {
        auto core = core_.lock();
        if (!core) return;
        // The task copies inner_ and command_ because it may run after this wrapper has been
        // destroyed, as on the destructor path.
        core->backend->post([inner = inner_, command = command_, answer = std::move(answer)] { answer(*inner, command); });
    }

    std::weak_ptr<AppCore> core_;
    std::shared_ptr<Reply> inner_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

// Each service gets its own view of the core during build, keyed by its name. setup_ is a
// reference to build's local WebSetup, so a Context is valid only inside that build call.
class Context : public ServiceContext {
public:
    Context(std::shared_ptr<AppCore> core, WebSetup& setup, std::string service)
        : core_(std::move(core)), setup_(setup), service_(std::move(service)) {}

    const AppManifest& manifest() const override { return core_->manifest; }
    const nlohmann::json& settings() const override {
        // Services without an entry get this static null JSON. Because it is static, the returned
        // reference stays valid.
        static const nlohmann::json kNone;
        auto it = core_->manifest.service_settings.find(service_);
        return it == core_->manifest.service_settings.end() ? kNone : it->second;
    }
    void add_page_script(PageScript script) override { setup_.page_scripts.push_back(std::move(script)); }
    void add_command(std::string command, CommandHandler handler) override {
        // Commands are keyed by service name and command, so adding the same pair again replaces
        // its handler.
        core_->bridge.add_command(service_, command, std::move(handler));
    }
    void declare_permission(PermissionDecl permission) override {
        // Stored under "service:name", the identifier that grants must name.
        core_->bridge.permissions().declare(service_, std::move(permission));
    }
    // The handle shares ownership of the core.
    std::shared_ptr<AppHandle> app() const override { return std::make_shared<AppHandle>(core_); }

private:
    std::shared_ptr<AppCore> core_;
    WebSetup& setup_;
    std::string service_;
};

}  // namespace

// ---- WindowHandle / AppHandle ----

WindowHandle::WindowHandle(std::shared_ptr<AppCore> core, unsigned id, std::string label)
    : core_(std::move(core)), id_(id), label_(std::move(label)) {}

// Like focus and close, this goes through with_window, so it waits for the main thread when called
// from elsewhere.
Status WindowHandle::show() const { return core_->with_window(id_, &NativeWindow::show); }
Status WindowHandle::focus() const { return core_->with_window(id_, &NativeWindow::focus); }
Status WindowHandle::close() const { return core_->with_window(id_, &NativeWindow::close); }

const AppManifest& AppHandle::manifest() const { return core_->manifest; }

// Reads the window map directly, without going to the main thread. With duplicate labels the
// lowest id wins.
std::optional<WindowHandle> AppHandle::window(const std::string& label) const {
    for (const auto& [id, window] : core_->windows)
        if (window.label == label) return WindowHandle(core_, id, label);
    return std::nullopt;
}

void AppHandle::post(std::function<void()> task) const { core_->backend->post(std::move(task)); }

// Posted because stop calls Backend::quit, which must run on the main thread. For example, exit(3)
// makes run return {Exited, 3, ""}. Of several exits, only the first queued one counts.
void AppHandle::exit(int code) const {
    std::weak_ptr<AppCore> weak = core_;
    core_->backend->post([weak, code] {
        if (auto core = weak.lock()) core->stop({Application::RunResult::Kind::Exited, code, {}});
    });
}

// ---- Application ----

Application::~Application() {
    // Windows go before the backend that made them.
    if (core_) core_->windows.clear();
}

// running is set before the loop so that on_main from other threads is accepted while it runs. If
// the loop ends without stop, the default result (Exited, 0) is returned.
Application::RunResult Application::run() {
    core_->running = true;
    core_->backend->run([core = core_] { core->start(); });
    // Cleared here too, since the loop can end without stop having run.
    core_->running = false;
    return core_->result;
}

// ---- ApplicationBuilder ----

ApplicationBuilder::ApplicationBuilder(AppManifest manifest) : manifest_(std::move(manifest)) {}
// Defined here because Backend is only forward-declared in the header, and destroying
// unique_ptr<Backend> needs the complete type.
ApplicationBuilder::~ApplicationBuilder() = default;

ApplicationBuilder& ApplicationBuilder::local_scheme(LocalScheme scheme) {
    scheme_ = std::move(scheme);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::attach(std::unique_ptr<Service> service) {
    if (service) services_.push_back(std::move(service));
    return *this;
}
ApplicationBuilder& ApplicationBuilder::on_startup(StartupHook hook) {
    hook_ = std::move(hook);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::backend(std::unique_ptr<Backend> backend) {
    backend_ = std::move(backend);
    return *this;
}

// An empty window table is rejected before any backend is made. build moves the manifest, backend,
// hook, scheme and services out of the builder.
ApplicationBuilder::BuildResult ApplicationBuilder::build() {
    if (manifest_.windows.empty()) return {nullptr, "the window table is empty"};
    auto backend = backend_ ? std::move(backend_) : make_platform_backend();
    auto core = std::make_shared<AppCore>(std::move(manifest_), std::move(backend));
    core->hook = std::move(hook_);

    WebSetup setup;
    setup.application_id = core->manifest.identifier;
    setup.scheme = std::move(scheme_);
    // Top-level documents only: the grant table judges a call by the window's page origin, and
    // WebKitGTK does not say which frame posted a message.
    setup.page_scripts.push_back({Bridge::page_script(), false});
    // Services attach in attach order. The page scripts they add are injected after the bridge
    // script pushed above.
    for (auto& service : services_) {
        Context context(core, setup, service->name());
        service->attach(context);
        // Ownership passes to the core, leaving null entries in services_.
        core->services.push_back(std::move(service));
    }
    std::weak_ptr<AppCore> weak = core;
    // The backend keeps a copy of this callback, and the core owns the backend, so the core is
    // captured weakly to avoid a cycle.
    setup.on_bridge_message = [weak](const std::string& message, const std::string& window, const std::string& origin,
                                     std::shared_ptr<Reply> reply) {
        auto core = weak.lock();
        if (!core) return;
        // The name is used only in ThreadSafeReply's no-reply message. Invalid JSON, or a message
        // without a string "command", keeps "unknown".
        std::string command = "unknown";
        if (auto parsed = nlohmann::json::parse(message, nullptr, false);
            parsed.is_object() && parsed["command"].is_string())
            command = parsed["command"].get<std::string>();
        core->bridge.dispatch(message, window, origin, std::make_shared<ThreadSafeReply>(weak, reply, command));
    };
    // On init failure the new core and its backend are released and only the error is returned.
    if (auto status = core->backend->init(setup); !status) return {nullptr, status.error()};
    // Application's constructor is private to this friend, so make_unique cannot call it.
    return {std::unique_ptr<Application>(new Application(core)), {}};
}

}  // namespace vortell::framework
