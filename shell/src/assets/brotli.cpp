/*
 * Wraps the Brotli library for whole buffers. Compression writes into one buffer sized by the
 * encoder's worst-case bound and then trims it. Decompression streams through a fixed 64 KiB chunk
 * and appends each chunk's output, so output of any size works without knowing it ahead of time.
 */
#include "assets/brotli.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <memory>
#include <stdexcept>

namespace vortell::assets {

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> data, int quality) {
    // A zero bound is treated as a failure, the same as a failed encode.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
    size_t out_size = out.size();
    if (out.empty() || !BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                                              data.size(), data.data(), &out_size, out.data()))
        throw std::runtime_error("Brotli compression failed");
    out.resize(out_size);
    return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::vector<std::uint8_t> out;
    size_t available_in = data.size();
    const std::uint8_t* next_in = data.data();
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk, next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        // A full chunk only means more output is pending; the next pass reuses the chunk because
        // its bytes were already appended above.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // error, or input ended early
    }
}

}  // namespace vortell::assets
