// asset-probe URI [--body]
// Resolves a request URI against the asset store compiled into the program, exactly as the
// local scheme would, and prints the status, the headers and the body length (and the body).
#include <iostream>
#include <string>

#include "assets/resolver.hpp"
#include "manifest.hpp"

int main(int argc, char** argv) {
    std::string uri;
    bool with_body = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--body") with_body = true;
        else if (uri.empty()) uri = arg;
        else uri = "\x01";  // more than one URI
    }
    if (uri.empty() || uri == "\x01") {
        std::cerr << "usage: asset-probe URI [--body]\n";
        return 2;
    }
    const auto manifest = vortell::build_manifest();
    const std::string origin = std::string(vortell::kLocalScheme) + "://" + std::string(vortell::kLocalHost);
    const vortell::assets::Resolver resolver(vortell::assets::embedded_store(), origin, manifest.content_policy);
    const auto response = resolver.resolve(uri, origin);

    std::cout << "status: " << response.status << '\n';
    for (const auto& [name, value] : response.headers) std::cout << name << ": " << value << '\n';
    std::cout << "length: " << response.body.size() << '\n';
    if (with_body) {
        std::cout << '\n';
        std::cout.write(reinterpret_cast<const char*>(response.body.data()),
                        static_cast<std::streamsize>(response.body.size()));
    }
    return 0;
}
