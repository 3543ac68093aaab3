/*
 * Pulls the installer out of a ZIP archive held in memory. It finds the end-of-directory record
 * and walks the central directory. For the first entry whose name ends in .exe or .msi, it follows
 * the local header to the data, copies or inflates it, and checks it against the stored CRC-32.
 * Every read goes through Reader, so an offset outside the archive throws the damaged-archive
 * error instead of reading past the end.
 */
#include "zip_installer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>

#include "error.hpp"

namespace vortell::updater {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;

[[noreturn]] void damaged() { throw UpdateError("The update archive is damaged"); }

struct Reader {
    std::span<const std::uint8_t> data;

    // Little-endian reads: u32 is two bounds-checked u16 reads, so bytes 12 34 56 78 give
    // 0x78563412.
    std::uint32_t u16(std::size_t at) const {
        if (at + 2 > data.size()) damaged();
        return data[at] | (data[at + 1] << 8);
    }
    std::uint32_t u32(std::size_t at) const { return u16(at) | (u16(at + 2) << 16); }
    std::string text(std::size_t at, std::size_t length) const {
        if (at + length > data.size()) damaged();
        return std::string(data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
};

bool is_installer_name(std::string name) {
    // Works on a lowered copy, so "Setup.EXE" and "app.Msi" both match.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.ends_with(".exe") || name.ends_with(".msi");
}

std::vector<std::uint8_t> inflate_raw(std::span<const std::uint8_t> compressed, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    z_stream stream{};
    // Negative window bits select raw deflate with no zlib header, the form ZIP entries store.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) damaged();
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_FINISH);
    // The output buffer holds exactly the declared size, so data that inflates to more or fewer
    // bytes fails here.
    const bool complete = rc == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    if (!complete) damaged();
    return out;
}

}  // namespace

ArchivedInstaller installer_from_zip(std::span<const std::uint8_t> archive) {
    const Reader r{archive};
    // The end-of-directory record sits in the last 22 bytes plus a comment of up to 64 KiB.
    if (archive.size() < 22) damaged();
    std::size_t end = archive.size() - 22;
    // For a 100,000-byte archive the search runs from offset 99,978 down to 34,443; an archive of
    // at most 65,557 bytes is searched down to 0.
    const std::size_t lowest = archive.size() > 22 + 0xFFFF ? archive.size() - 22 - 0xFFFF : 0;
    while (r.u32(end) != kEndOfDirectory) {
        if (end == lowest) damaged();
        --end;
    }
    const std::uint32_t entries = r.u16(end + 10);
    std::size_t at = r.u32(end + 16);

    for (std::uint32_t i = 0; i < entries; ++i) {
        if (r.u32(at) != kDirectoryEntry) damaged();
        const std::uint32_t method = r.u16(at + 10);
        const std::uint32_t crc = r.u32(at + 16);
        const std::uint32_t compressed_size = r.u32(at + 20);
        const std::uint32_t size = r.u32(at + 24);
        const std::uint32_t name_length = r.u16(at + 28);
        const std::uint32_t extra_length = r.u16(at + 30);
        const std::uint32_t comment_length = r.u16(at + 32);
        const std::uint32_t local = r.u32(at + 42);
        std::string name = r.text(at + 46, name_length);
        // Advancing before the name filter lets non-installer entries be skipped without touching
        // their data.
        at += 46 + name_length + extra_length + comment_length;
        if (!is_installer_name(name)) continue;

        if (r.u32(local) != kLocalHeader) damaged();
        // The local header carries its own name and extra lengths, which may differ from the
        // directory's, so the data offset is taken from the local header.
        const std::size_t start = local + 30 + r.u16(local + 26) + r.u16(local + 28);
        if (start + compressed_size > archive.size()) damaged();
        const auto compressed = archive.subspan(start, compressed_size);
        std::vector<std::uint8_t> bytes;
        if (method == 0 && compressed_size == size) {
            bytes.assign(compressed.begin(), compressed.end());
        } else if (method == 8) {
            bytes = inflate_raw(compressed, size);
        } else {
            throw UpdateError("The update archive uses an unsupported compression method");
        }
        // The CRC is computed over the uncompressed bytes, so stored and inflated entries are
        // checked alike.
        if (::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())) != crc) damaged();
        return {std::move(name), std::move(bytes)};
    }
    throw UpdateError("invalid updater binary format");
}

}  // namespace vortell::updater
