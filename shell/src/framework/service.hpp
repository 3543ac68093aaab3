#pragma once
// Attachable services. A service is handed to the ApplicationBuilder before the application is
// built; at build time the framework calls attach() once, on the main thread, with a context
// through which the service registers what it offers: page scripts, bridge commands and the
// permissions that guard them. Attach order is the order of ApplicationBuilder::attach calls.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_manifest.hpp"

namespace vortell::framework {

class AppHandle;

// Where a page script runs. Scripts are injected at document start, before any script of the
// page, in attach order; the framework's own bridge script always comes first.
struct PageScript {
    std::string source;
    bool all_frames = false;  // false: top-level documents only
};

// One bridge call as it reaches a command handler (only after the grant table allowed it).
struct CommandCall {
    std::string command;     // bridge name, e.g. "notify"
    std::string window;      // label of the calling window
    std::string origin;      // origin of the calling page, e.g. "vortell://localhost"
    nlohmann::json args;     // the page's argument object ({} when none)
};

// Answer to one bridge call. Exactly one of resolve/reject takes effect; later calls are
// ignored. Safe to call from any thread (the framework carries it to the main thread); a reply
// dropped without an answer rejects the call with "Command <name> gave no reply".
class Reply {
public:
    virtual ~Reply() = default;
    virtual void resolve(nlohmann::json value) = 0;
    virtual void reject(std::string message) = 0;
};

// Called on the main thread. Long work belongs on the service's own threads; keep `reply`.
using CommandHandler = std::function<void(const CommandCall&, std::shared_ptr<Reply>)>;

class ServiceContext {
public:
    virtual ~ServiceContext() = default;

    virtual const AppManifest& manifest() const = 0;
    // This service's entry of AppManifest::service_settings (null when absent).
    virtual const nlohmann::json& settings() const = 0;
    // Injected into every page of every window before the page's own scripts.
    virtual void add_page_script(PageScript script) = 0;
    // Registers a bridge command under this service's name. Pages reach it through
    // window.__VORTELL__.invoke("<service>", "<command>", args) — see README.md.
    virtual void add_command(std::string command, CommandHandler handler) = 0;
    // Declares a permission this service offers ("allow-notify" -> "<service>:allow-notify").
    virtual void declare_permission(PermissionDecl permission) = 0;
    // Thread-safe handle to the running application (window lookup, main-thread posting, exit).
    virtual std::shared_ptr<AppHandle> app() const = 0;
};

class Service {
public:
    virtual ~Service() = default;
    // Short lower-case name: the bridge namespace, the settings key and the permission prefix.
    virtual std::string name() const = 0;
    virtual void attach(ServiceContext& context) = 0;
};

}  // namespace vortell::framework
