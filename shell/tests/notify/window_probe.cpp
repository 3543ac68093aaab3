// notify-window-probe --page URL --endpoint URL --ca-file PEM [--grant WINDOW=PERMISSION]...
// Runs the program's windows (the carried splash page and, as the main window, URL) with the
// program's manifest, the update installer and the notification service attached as the
// program attaches them, plus a probe that reports what each page saw. Prints one JSON line
// per window ({"window", "origin", "seen"}) and exits 0 once both reported, 1 after 30 s.
// The update endpoint is replaced by ENDPOINT; --grant adds a grant to the program's (empty)
// grant table, e.g. main=updater:allow-check, the positive control for the refusals.
#include <chrono>
#include <iostream>
#include <set>
#include <thread>

#include "assets/resolver.hpp"
#include "framework/application.hpp"
#include "manifest.hpp"
#include "notify/service.hpp"
#include "updater/service.hpp"
#include "window_probe_script.hpp"

namespace fw = vortell::framework;

namespace {

class ProbeService : public fw::Service {
public:
    std::string name() const override { return "probe"; }
    void attach(fw::ServiceContext& ctx) override {
        ctx.add_page_script({vortell::testing::kWindowProbeScript});
        ctx.declare_permission({"allow-report", {"report"}});
        auto app = ctx.app();
        auto reported = std::make_shared<std::set<std::string>>();
        ctx.add_command("report", [app, reported](const fw::CommandCall& call, std::shared_ptr<fw::Reply> reply) {
            std::cout << nlohmann::json{{"window", call.window}, {"origin", call.origin}, {"seen", call.args}}.dump()
                      << std::endl;
            reply->resolve(nullptr);
            reported->insert(call.window);
            if (reported->size() == 2) app->exit(0);
        });
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string page, endpoint, ca_file;
    std::vector<fw::Grant> extra_grants;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--page" && i + 1 < argc) page = argv[++i];
        else if (arg == "--endpoint" && i + 1 < argc) endpoint = argv[++i];
        else if (arg == "--ca-file" && i + 1 < argc) ca_file = argv[++i];
        else if (arg == "--grant" && i + 1 < argc) {
            const std::string grant = argv[++i];
            const auto eq = grant.find('=');
            extra_grants.push_back({{grant.substr(0, eq)}, {"*"}, {grant.substr(eq + 1)}});
        }
    }
    if (page.empty() || endpoint.empty()) {
        std::cerr << "usage: notify-window-probe --page URL --endpoint URL --ca-file PEM [--grant WINDOW=PERMISSION]...\n";
        return 2;
    }

    auto manifest = vortell::build_manifest();
    const vortell::assets::Resolver resolver(vortell::assets::embedded_store(),
                                             std::string(vortell::kLocalScheme) + "://" + std::string(vortell::kLocalHost),
                                             manifest.content_policy);
    for (auto& window : manifest.windows) {
        if (window.label == "main") {
            window.url = page;
            window.visible = true;  // shown at once: no reveal task runs here
        }
    }
    manifest.service_settings["updater"]["endpoints"] = nlohmann::json::array({endpoint});
    // The program's grant table plus the probe's own channel.
    manifest.grants.push_back({{"splash", "main"}, {"*"}, {"probe:allow-report"}});
    manifest.grants.insert(manifest.grants.end(), extra_grants.begin(), extra_grants.end());

    fw::ApplicationBuilder builder(std::move(manifest));
    builder.local_scheme({std::string(vortell::kLocalScheme), std::string(vortell::kLocalHost),
                          [&resolver](const std::string& uri, const std::string& origin) {
                              return resolver.resolve(uri, origin);
                          }});
    builder.attach(vortell::updater::make_service({ca_file.empty() ? std::nullopt : std::optional(ca_file)}));
    builder.attach(vortell::notify::make_service());
    builder.attach(std::make_unique<ProbeService>());
    builder.on_startup([](fw::AppHandle& app) {
        auto handle = std::make_shared<fw::AppHandle>(app);
        std::thread([handle] {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            std::cerr << "notify-window-probe: not every page reported\n";
            handle->exit(1);
        }).detach();
        return fw::Status::ok();
    });
    auto built = builder.build();
    if (!built.app) {
        std::cerr << "notify-window-probe: " << built.error << '\n';
        return 1;
    }
    return built.app->run().exit_code;
}
