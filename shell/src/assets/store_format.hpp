#pragma once
// Binary layout of the asset store, shared by the build-time packer and the run-time reader.
// All integers little-endian.
//
//   "VTSTORE1"
//   u32 blob_count, u32 key_count, u32 global_hash_count, u32 page_count
//   blob_count  x { u64 offset, u64 length }              offsets into the data section
//   key_count   x { str key, u32 blob }                   key: "/path/in/folder"
//   global_hash_count x hash
//   page_count  x { str key, u32 n, n x hash }
//   data section (Brotli streams)
// where str = { u32 length, bytes } and hash = { u8 kind (0 script, 1 style), str source }.
#include <cstdint>
#include <string>

namespace vortell::assets {

inline constexpr char kStoreMagic[8] = {'V', 'T', 'S', 'T', 'O', 'R', 'E', '1'};

enum class HashKind : std::uint8_t { Script = 0, Style = 1 };

// A CSP hash source such as 'sha256-...=' and the directive it belongs to.
struct HashSource {
    HashKind kind = HashKind::Script;
    std::string source;

    bool operator==(const HashSource&) const = default;
};

}  // namespace vortell::assets
