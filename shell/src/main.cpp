// Vortell Chat desktop program: builds the application from the compiled-in manifest and the
// carried web folder, attaches the platform services, and runs until the last window closes.
#include <iostream>

#include "assets/resolver.hpp"
#include "framework/application.hpp"
#include "manifest.hpp"
#include "platform_services.hpp"
#include "startup.hpp"

using vortell::framework::Application;

int main() {
    auto manifest = vortell::build_manifest();
    // The resolver reads manifest.content_policy, so it must be built before the manifest is moved
    // into the builder. The handler below captures it by reference, which holds only because it
    // lives until main returns.
    const vortell::assets::Resolver resolver(vortell::assets::embedded_store(),
                                             std::string(vortell::kLocalScheme) + "://" + std::string(vortell::kLocalHost),
                                             manifest.content_policy);

    vortell::framework::ApplicationBuilder builder(std::move(manifest));
    builder.local_scheme({std::string(vortell::kLocalScheme), std::string(vortell::kLocalHost),
                          [&resolver](const std::string& uri, const std::string& origin) {
                              return resolver.resolve(uri, origin);
                          }});
    // Either factory returns null when its service folder is not compiled in.
    builder.attach(vortell::make_update_installer());
    builder.attach(vortell::make_notification_service());
    builder.on_startup(vortell::start_up);

    auto built = builder.build();
    if (!built.app) {
        std::cerr << "error while running Vortell Chat: " << built.error << '\n';
        return 1;
    }
    auto result = built.app->run();
    // Every outcome other than a normal exit becomes exit code 1. The trailing return covers a
    // kind value outside the named ones.
    switch (result.kind) {
    case Application::RunResult::Kind::Exited:
        return result.exit_code;
    case Application::RunResult::Kind::StartupHookFailed:
        std::cerr << result.error << '\n';
        return 1;
    case Application::RunResult::Kind::BackendFailed:
        std::cerr << "error while running Vortell Chat: " << result.error << '\n';
        return 1;
    }
    return 1;
}
