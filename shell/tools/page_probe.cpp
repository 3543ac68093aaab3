// page-probe [--store FILE] [--delay MS] [--size WxH] URI EXPRESSION
// Opens URI in a window of our framework, with the local scheme served from the compiled-in
// store (or a store file), and prints the value of a JavaScript expression evaluated in the page
// DELAY ms after its load event. Used by the window tests to check what a page really does
// under its content policy, and what the bridge answers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <iostream>
#include <iterator>

#include "assets/resolver.hpp"
#include "framework/application.hpp"
#include "manifest.hpp"

namespace fw = vortell::framework;

namespace {

// Reports the expression's value through the bridge; its window is granted this one command.
class ProbeService : public fw::Service {
public:
    ProbeService(std::string expression, int delay_ms) : expression_(std::move(expression)), delay_ms_(delay_ms) {}
    std::string name() const override { return "probe"; }
    void attach(fw::ServiceContext& context) override {
        context.declare_permission({"allow-report", {"report"}});
        context.add_page_script({"(function () {\n"
                                 "  addEventListener('load', function () {\n"
                                 "    setTimeout(async function () {\n"
                                 "      var value;\n"
                                 "      try { value = await (" + expression_ + "\n); } catch (e) { value = 'thrown: ' + e; }\n"
                                 "      window.__VORTELL__.invoke('probe', 'report', { value: String(value) });\n"
                                 "    }, " + std::to_string(delay_ms_) + ");\n"
                                 "  });\n"
                                 "})();\n"});
        auto app = context.app();
        context.add_command("report", [app](const fw::CommandCall& call, std::shared_ptr<fw::Reply> reply) {
            std::cout << call.args.value("value", std::string()) << std::endl;
            reply->resolve(nullptr);
            app->exit(0);
        });
    }

private:
    std::string expression_;
    int delay_ms_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string store_file, uri, expression;
    int delay_ms = 0;
    std::optional<fw::Size> size;  // the window's inner size; the splash window's when not given
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--store" && i + 1 < argc) store_file = argv[++i];
        else if (arg == "--delay" && i + 1 < argc) delay_ms = std::atoi(argv[++i]);
        else if (arg == "--size" && i + 1 < argc) {
            int width = 0, height = 0;
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
                std::cerr << "page-probe: --size wants WIDTHxHEIGHT\n";
                return 2;
            }
            size = fw::Size{width, height};
        }
        else if (uri.empty()) uri = arg;
        else expression = arg;
    }
    if (uri.empty() || expression.empty()) {
        std::cerr << "usage: page-probe [--store FILE] [--delay MS] [--size WxH] URI EXPRESSION\n";
        return 2;
    }

    std::vector<std::uint8_t> store_bytes;
    std::optional<vortell::assets::AssetStore> file_store;
    if (!store_file.empty()) {
        std::ifstream in(store_file, std::ios::binary);
        store_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::string error;
        file_store = vortell::assets::AssetStore::parse(store_bytes, &error);
        if (!file_store) {
            std::cerr << "page-probe: " << store_file << ": " << error << '\n';
            return 2;
        }
    }
    const auto& store = file_store ? *file_store : vortell::assets::embedded_store();

    auto manifest = vortell::build_manifest();
    const std::string origin = std::string(vortell::kLocalScheme) + "://" + std::string(vortell::kLocalHost);
    const vortell::assets::Resolver resolver(store, origin, manifest.content_policy);
    fw::WindowSpec window = manifest.windows.front();
    window.label = "probe";
    window.url = uri;
    if (size) window.inner_size = *size;
    manifest.windows = {window};
    manifest.grants = {{{"probe"}, {"*"}, {"probe:allow-report"}}};

    fw::ApplicationBuilder builder(std::move(manifest));
    builder.local_scheme({std::string(vortell::kLocalScheme), std::string(vortell::kLocalHost),
                          [&resolver](const std::string& u, const std::string& o) { return resolver.resolve(u, o); }});
    builder.attach(std::make_unique<ProbeService>(expression, delay_ms));
    builder.on_startup([delay_ms](fw::AppHandle& app) {
        // Give up when the page never reports.
        auto handle = std::make_shared<fw::AppHandle>(app);
        std::thread([handle, delay_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20000 + delay_ms));
            std::cerr << "page-probe: no report from the page\n";
            handle->exit(1);
        }).detach();
        return fw::Status::ok();
    });
    auto built = builder.build();
    if (!built.app) {
        std::cerr << "page-probe: " << built.error << '\n';
        return 1;
    }
    return built.app->run().exit_code;
}
