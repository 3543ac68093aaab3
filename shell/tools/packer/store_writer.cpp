/*
 * StoreWriter keeps each distinct content once. add_file maps its SHA-256 digest to a blob index
 * and points the key at that index. serialise writes the magic, then four counts, a table of
 * offset and size per blob, the key entries in key order, the global hashes, the per-page hash
 * lists, and finally all blob bytes joined together. Numbers are copied in host byte order.
 */
#include "store_writer.hpp"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include "assets/brotli.hpp"

namespace vortell::packer {
namespace {

// A file of exactly 2097152 bytes already gets level 5. Anything smaller gets level 11.
constexpr std::size_t kLargeFile = 2 * 1024 * 1024;

class Out {
public:
    template <typename T>
    void number(T value) {
        // Copies the value's in-memory bytes, so the layout follows the host byte order.
        auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
    }
    void text(const std::string& s) {
        // Strings are a 32-bit length followed by their bytes, with no terminator.
        number<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void hash(const assets::HashSource& h) {
        // A hash is one kind byte followed by its source as a length-prefixed string.
        number<std::uint8_t>(static_cast<std::uint8_t>(h.kind));
        text(h.source);
    }
    std::vector<std::uint8_t> bytes;
};

std::string digest_of(const std::vector<std::uint8_t>& content) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, content.data(), content.size());
    // The 32 binary digest bytes become the map key directly.
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

}  // namespace

void StoreWriter::add_file(const std::string& key, const std::vector<std::uint8_t>& content) {
    // The check comes before any change, so a rejected key leaves the counts and blobs as they
    // were.
    if (keys_.contains(key)) throw std::invalid_argument("duplicate store key " + key);
    raw_bytes_ += content.size();
    auto digest = digest_of(content);
    // The new index is blobs_.size() before the push, which matches where the blob lands. A digest
    // seen before keeps its existing index.
    auto [it, fresh] = blob_by_digest_.emplace(digest, static_cast<std::uint32_t>(blobs_.size()));
    // Compression runs only for new content, so duplicate files cost no compression work.
    if (fresh) blobs_.push_back(assets::brotli_compress(content, content.size() >= kLargeFile ? 5 : 11));
    keys_.emplace(key, it->second);
}

void StoreWriter::add_page_hashes(const std::string& key, std::vector<assets::HashSource> hashes) {
    // A second call for the same key replaces its earlier list.
    page_hashes_[key] = std::move(hashes);
}

std::uint64_t StoreWriter::stored_bytes() const {
    std::uint64_t total = 0;
    for (const auto& blob : blobs_) total += blob.size();
    return total;
}

std::vector<std::uint8_t> StoreWriter::serialise() const {
    Out out;
    out.bytes.insert(out.bytes.end(), assets::kStoreMagic, assets::kStoreMagic + sizeof assets::kStoreMagic);
    out.number<std::uint32_t>(static_cast<std::uint32_t>(blobs_.size()));
    out.number<std::uint32_t>(static_cast<std::uint32_t>(keys_.size()));
    out.number<std::uint32_t>(static_cast<std::uint32_t>(global_hashes_.size()));
    out.number<std::uint32_t>(static_cast<std::uint32_t>(page_hashes_.size()));
    // Offsets count from the start of the blob area. For example, blobs of sizes 100 and 40 give
    // (0, 100) and (100, 40).
    std::uint64_t offset = 0;
    for (const auto& blob : blobs_) {
        out.number<std::uint64_t>(offset);
        out.number<std::uint64_t>(blob.size());
        offset += blob.size();
    }
    // std::map iterates in key order, so entries come out sorted by key.
    for (const auto& [key, blob] : keys_) {
        out.text(key);
        out.number<std::uint32_t>(blob);
    }
    for (const auto& hash : global_hashes_) out.hash(hash);
    for (const auto& [key, hashes] : page_hashes_) {
        out.text(key);
        out.number<std::uint32_t>(static_cast<std::uint32_t>(hashes.size()));
        for (const auto& hash : hashes) out.hash(hash);
    }
    for (const auto& blob : blobs_) out.bytes.insert(out.bytes.end(), blob.begin(), blob.end());
    return out.bytes;
}

}  // namespace vortell::packer
