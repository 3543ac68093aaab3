#include <cstdio>
#include <cstdlib>

#include "assets/store.hpp"

extern "C" const std::uint8_t vortell_public_store_begin[];
extern "C" const std::uint8_t vortell_public_store_end[];

namespace vortell::assets {

const AssetStore& embedded_store() {
    static const AssetStore store = [] {
        std::string error;
        auto parsed = AssetStore::parse(
            {vortell_public_store_begin, vortell_public_store_end}, &error);
        if (!parsed) {
            // The store is produced by our own build step; a broken one is a build fault.
            std::fprintf(stderr, "embedded asset store is damaged: %s\n", error.c_str());
            std::abort();
        }
        return std::move(*parsed);
    }();
    return store;
}

}  // namespace vortell::assets
