#pragma once
// Read-only asset store: the carried web folder, Brotli-compressed, plus the build-time hash
// sources of each page's inline scripts. Views into bytes with static lifetime (the embedded
// store) or bytes the caller keeps alive.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assets/store_format.hpp"

namespace vortell::assets {

class AssetStore {
public:
    // Nothing (and `error` set) when the bytes are not a well-formed store.
    static std::optional<AssetStore> parse(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

    bool contains(std::string_view key) const { return keys_.contains(std::string(key)); }
    // Decompressed afresh on every call; nothing when the key is missing.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    // The global hash sources followed by the page's own (empty for a non-page).
    std::vector<HashSource> hashes_for_page(std::string_view key) const;

    std::vector<std::string> keys() const;  // sorted
    std::size_t stored_copies() const { return blobs_.size(); }
    std::span<const std::uint8_t> compressed(std::string_view key) const;

private:
    std::vector<std::span<const std::uint8_t>> blobs_;
    std::unordered_map<std::string, std::uint32_t> keys_;
    std::vector<HashSource> global_hashes_;
    std::unordered_map<std::string, std::vector<HashSource>> page_hashes_;
};

// The store compiled into this program (src/assets/embedded_store.cpp).
const AssetStore& embedded_store();

}  // namespace vortell::assets
