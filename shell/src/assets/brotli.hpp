#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vortell::assets {

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> data, int quality);
// Nothing when the stream is not a valid, complete Brotli stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data);

}  // namespace vortell::assets
