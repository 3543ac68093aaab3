/*
 * Reads the packed store format through Reader. After the first out-of-range read, Reader turns
 * every later read into an empty or zero result, so parse's loops simply stop and one check after
 * the index reports the truncation. The store keeps views into the caller's bytes rather than
 * copies of the blob data. Lookups map a key to a blob index, several keys may share one blob, and
 * get decompresses on each call.
 */
#include "assets/store.hpp"

#include <algorithm>
#include <cstring>

#include "assets/brotli.hpp"

namespace vortell::assets {
namespace {

// Bounds-checked little-endian reader over the store bytes.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t position() const { return pos_; }

    std::span<const std::uint8_t> take(std::size_t n) {
        // pos_ never exceeds the span size, so size minus pos_ cannot wrap, and the check rejects
        // huge lengths without any addition that could overflow.
        if (!ok_ || n > bytes_.size() - pos_) {
            ok_ = false;
            return {};
        }
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    template <typename T>
    T number() {
        auto raw = take(sizeof(T));
        T value{};
        // After a failed read the value stays zero, so loops driven by counts read later do not
        // run.
        if (ok_) std::memcpy(&value, raw.data(), sizeof(T));
        return value;
    }
    std::string text() {
        auto raw = take(number<std::uint32_t>());
        return std::string(raw.begin(), raw.end());
    }
    HashSource hash() {
        auto kind = number<std::uint8_t>();
        // A kind above 1 marks the reader failed, but the source text is still read.
        if (kind > 1) ok_ = false;
        return HashSource{static_cast<HashKind>(kind), text()};
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

std::optional<AssetStore> AssetStore::parse(std::span<const std::uint8_t> bytes, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<AssetStore> {
        if (error) *error = why;
        return std::nullopt;
    };
    Reader in(bytes);
    auto magic = in.take(sizeof kStoreMagic);
    if (!in.ok() || std::memcmp(magic.data(), kStoreMagic, sizeof kStoreMagic) != 0)
        return fail("not an asset store (bad magic)");

    const auto blob_count = in.number<std::uint32_t>();
    const auto key_count = in.number<std::uint32_t>();
    const auto global_count = in.number<std::uint32_t>();
    const auto page_count = in.number<std::uint32_t>();

    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::uint32_t i = 0; i < blob_count && in.ok(); ++i) {
        auto offset = in.number<std::uint64_t>();
        ranges.emplace_back(offset, in.number<std::uint64_t>());
    }
    AssetStore store;
    for (std::uint32_t i = 0; i < key_count && in.ok(); ++i) {
        auto key = in.text();
        auto blob = in.number<std::uint32_t>();
        // Blob indexes are checked against the declared count here. Blob ranges are checked only
        // after the whole index is read, because the data section starts where the index ends.
        if (blob >= blob_count) return fail("key refers to a missing blob");
        // For a repeated key, emplace keeps the first entry.
        store.keys_.emplace(std::move(key), blob);
    }
    for (std::uint32_t i = 0; i < global_count && in.ok(); ++i) store.global_hashes_.push_back(in.hash());
    for (std::uint32_t i = 0; i < page_count && in.ok(); ++i) {
        auto key = in.text();
        auto n = in.number<std::uint32_t>();
        std::vector<HashSource> hashes;
        for (std::uint32_t j = 0; j < n && in.ok(); ++j) hashes.push_back(in.hash());
        store.page_hashes_.emplace(std::move(key), std::move(hashes));
    }
    if (!in.ok()) return fail("truncated asset store index");

    auto data = bytes.subspan(in.position());
    for (auto [offset, length] : ranges) {
        // Written as two comparisons so that offset plus length is never computed and cannot
        // overflow. With 100 data bytes, offset 90 and length 20 fails, because 20 exceeds the 10
        // bytes left.
        if (offset > data.size() || length > data.size() - offset) return fail("blob outside the data section");
        store.blobs_.push_back(data.subspan(offset, length));
    }
    return store;
}

std::span<const std::uint8_t> AssetStore::compressed(std::string_view key) const {
    auto it = keys_.find(std::string(key));
    return it == keys_.end() ? std::span<const std::uint8_t>{} : blobs_[it->second];
}

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const {
    auto it = keys_.find(std::string(key));
    if (it == keys_.end()) return std::nullopt;
    return brotli_decompress(blobs_[it->second]);
}

std::vector<HashSource> AssetStore::hashes_for_page(std::string_view key) const {
    std::vector<HashSource> out = global_hashes_;
    if (auto it = page_hashes_.find(std::string(key)); it != page_hashes_.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

std::vector<std::string> AssetStore::keys() const {
    std::vector<std::string> out;
    for (const auto& entry : keys_) out.push_back(entry.first);
    // Sorted because the hash map's iteration order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vortell::assets
