// Bridge commands of the update installer: check, download, install, download_and_install,
// each guarded by its own permission. Network work runs on a worker thread, never on the main
// thread; replies are safe from any thread. A page only ever holds an update id: the package
// bytes stay here, so whatever is installed is what this service downloaded and verified.
#include "service.hpp"

#include <map>
#include <mutex>
#include <thread>

#include "framework/application.hpp"
#include "updater/error.hpp"
#include "updater/installer.hpp"
#include "updater/updater.hpp"

namespace vortell::updater {
namespace {

using framework::CommandCall;
using framework::Reply;
using nlohmann::json;

// Reads only keys of the expected JSON type and silently drops the rest. For example, {"timeout":
// -5} or {"timeout": "10"} leaves the timeout unset, and a header value such as {"X-A": 1} is
// skipped. ca_file is never read here; Engine::check fills it from the service options.
CheckOptions options_from(const json& args) {
    CheckOptions options;
    if (const auto it = args.find("headers"); it != args.end() && it->is_object()) {
        for (const auto& [name, value] : it->items()) {
            if (value.is_string()) options.headers.emplace_back(name, value.get<std::string>());
        }
    }
    if (const auto it = args.find("timeout"); it != args.end() && it->is_number_unsigned()) {
        options.timeout = std::chrono::milliseconds(it->get<std::uint64_t>());
    }
    if (const auto it = args.find("proxy"); it != args.end() && it->is_string()) options.proxy = it->get<std::string>();
    if (const auto it = args.find("target"); it != args.end() && it->is_string()) options.target = it->get<std::string>();
    if (const auto it = args.find("allowDowngrades"); it != args.end() && it->is_boolean()) {
        options.allow_downgrades = it->get<bool>();
    }
    return options;
}

// An absent date or body becomes JSON null rather than a missing key. The download URL, signature
// and request options stay out of the reply and remain only in the stored descriptor.
json descriptor_json(unsigned id, const UpdateDescriptor& d) {
    return {{"rid", id},
            {"currentVersion", d.current_version},
            {"version", d.version},
            {"date", d.date ? json(*d.date) : json(nullptr)},
            {"body", d.body ? json(*d.body) : json(nullptr)},
            {"rawJson", d.raw_json}};
}

// Runs `work` on its own thread and answers the call with its result or its error.
void off_main_thread(std::shared_ptr<Reply> reply, std::function<json()> work) {
    // The thread is detached, so the command handler returns at once, while the Engine captured
    // inside work stays alive until the work ends. Any exception derived from std::exception
    // becomes a rejection carrying its message.
    std::thread([reply = std::move(reply), work = std::move(work)] {
        try {
            reply->resolve(work());
        } catch (const std::exception& e) {
            reply->reject(e.what());
        }
    }).detach();
}

// A missing, negative, fractional or non-numeric "rid" yields nullopt, which Engine::found_update
// turns into the "No update with this id" error.
std::optional<unsigned> update_id(const json& args) {
    const auto it = args.find("rid");
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<unsigned>();
}

// What the commands share; held by the worker threads too, so it outlives any call.
class Engine {
public:
    Engine(UpdaterSettings settings, std::string version, std::shared_ptr<framework::AppHandle> app,
           ServiceOptions service_options)
        : updater_(std::move(settings), std::move(version)), app_(std::move(app)),
          service_options_(std::move(service_options)) {}

    // Overwriting ca_file discards anything a caller set, so only the service options choose extra
    // trust anchors. The network check runs before the lock is taken, so concurrent checks do not
    // wait on each other. Each offered update takes the next id, so two checks yield rids 1 and 2
    // even for the same version.
    json check(CheckOptions options) {
        options.ca_file = service_options_.ca_file;
        auto update = updater_.check(options);
        if (!update) return nullptr;
        std::lock_guard lock(mutex_);
        const unsigned id = next_id_++;
        const json out = descriptor_json(id, *update);
        updates_.emplace(id, std::move(*update));
        return out;
    }

    // found_update throws for a nullopt or unknown id, so *id below always has a value. A second
    // download of the same id replaces the earlier package.
    std::shared_ptr<VerifiedPackage> download(std::optional<unsigned> id) {
        const UpdateDescriptor update = found_update(id);
        auto package = std::make_shared<VerifiedPackage>(updater_.download(update));
        std::lock_guard lock(mutex_);
        packages_[*id] = package;
        return package;
    }

    // Calling found_update first gives a never-checked id the same error as download; only a
    // checked but not yet downloaded id gets the "not been downloaded" error.
    std::shared_ptr<VerifiedPackage> downloaded(std::optional<unsigned> id) {
        found_update(id);
        std::lock_guard lock(mutex_);
        const auto it = packages_.find(*id);
        if (it == packages_.end()) throw UpdateError("The update has not been downloaded");
        return it->second;
    }

    void install(const VerifiedPackage& package) {
        start_installer(package);
        app_->exit(0);  // the installer replaces the program; nothing waits for it
    }

private:
    // Returns a copy, so the caller keeps the descriptor after the lock is released.
    UpdateDescriptor found_update(std::optional<unsigned> id) {
        std::lock_guard lock(mutex_);
        const auto it = id ? updates_.find(*id) : updates_.end();
        if (it == updates_.end()) throw UpdateError("No update with this id was found by a check");
        return it->second;
    }

    const Updater updater_;
    std::shared_ptr<framework::AppHandle> app_;
    const ServiceOptions service_options_;
    std::mutex mutex_;
    unsigned next_id_ = 1;
    std::map<unsigned, UpdateDescriptor> updates_;
    std::map<unsigned, std::shared_ptr<VerifiedPackage>> packages_;
};

class UpdaterService : public framework::Service {
public:
    explicit UpdaterService(ServiceOptions options) : options_(std::move(options)) {}
    std::string name() const override { return "updater"; }

    // Non-string endpoint entries are dropped. Settings that are not an object leave both the
    // endpoint list and the key empty, and check then throws.
    void attach(framework::ServiceContext& ctx) override {
        const json& settings = ctx.settings();
        UpdaterSettings configured;
        if (settings.is_object()) {
            for (const auto& endpoint : settings.value("endpoints", json::array())) {
                if (endpoint.is_string()) configured.endpoints.push_back(endpoint.get<std::string>());
            }
            configured.pubkey = settings.value("pubkey", "");
        }
        auto engine = std::make_shared<Engine>(std::move(configured), ctx.manifest().version, ctx.app(), options_);

        // Each permission names exactly one command, so allow-download does not let a page
        // install, and download_and_install needs its own grant.
        ctx.declare_permission({"allow-check", {"check"}});
        ctx.declare_permission({"allow-download", {"download"}});
        ctx.declare_permission({"allow-install", {"install"}});
        ctx.declare_permission({"allow-download-and-install", {"download_and_install"}});

        // Options are parsed on the calling thread before the work starts, so the worker never
        // reads call.args.
        ctx.add_command("check", [engine](const CommandCall& call, std::shared_ptr<Reply> reply) {
            off_main_thread(std::move(reply), [engine, options = options_from(call.args)] { return engine->check(options); });
        });
        ctx.add_command("download", [engine](const CommandCall& call, std::shared_ptr<Reply> reply) {
            off_main_thread(std::move(reply), [engine, id = update_id(call.args)] {
                engine->download(id);
                return json(nullptr);
            });
        });
        // install accepts only a package stored by an earlier download of the same id. The reply
        // is resolved after Engine::install has already requested the exit.
        ctx.add_command("install", [engine](const CommandCall& call, std::shared_ptr<Reply> reply) {
            off_main_thread(std::move(reply), [engine, id = update_id(call.args)] {
                engine->install(*engine->downloaded(id));
                return json(nullptr);
            });
        });
        ctx.add_command("download_and_install", [engine](const CommandCall& call, std::shared_ptr<Reply> reply) {
            off_main_thread(std::move(reply), [engine, id = update_id(call.args)] {
                engine->install(*engine->download(id));
                return json(nullptr);
            });
        });
    }

private:
    ServiceOptions options_;
};

}  // namespace

std::unique_ptr<framework::Service> make_service(ServiceOptions options) {
    return std::make_unique<UpdaterService>(std::move(options));
}

}  // namespace vortell::updater
