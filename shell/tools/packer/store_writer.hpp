#pragma once
// Collects the files of the web folder and writes the binary asset store (layout in
// src/assets/store_format.hpp). Identical contents are compressed and stored once.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "assets/store_format.hpp"

namespace vortell::packer {

class StoreWriter {
public:
    // `key` like "/js/app.js"; files at or above 2 MiB use a faster Brotli level.
    void add_file(const std::string& key, const std::vector<std::uint8_t>& content);
    void add_page_hashes(const std::string& key, std::vector<assets::HashSource> hashes);
    void add_global_hash(assets::HashSource hash) { global_hashes_.push_back(std::move(hash)); }

    std::vector<std::uint8_t> serialise() const;

    std::size_t file_count() const { return keys_.size(); }
    std::size_t stored_copies() const { return blobs_.size(); }
    std::uint64_t raw_bytes() const { return raw_bytes_; }
    std::uint64_t stored_bytes() const;

private:
    std::vector<std::vector<std::uint8_t>> blobs_;
    std::map<std::string, std::uint32_t> blob_by_digest_;
    std::map<std::string, std::uint32_t> keys_;
    std::vector<assets::HashSource> global_hashes_;
    std::map<std::string, std::vector<assets::HashSource>> page_hashes_;
    std::uint64_t raw_bytes_ = 0;
};

}  // namespace vortell::packer
