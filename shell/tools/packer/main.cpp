// vortell-packer <web folder> <store file>
// Packs every file of the web folder into one asset store: Brotli per file, identical files
// once, style-nonce placeholders in inline <style> elements, hash sources of inline scripts.
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "html_rewrite.hpp"
#include "store_writer.hpp"

namespace fs = std::filesystem;
using vortell::packer::StoreWriter;

namespace {

// Reads the whole file as raw bytes.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The store is written to "<path>.partial" and renamed only after a complete, checked write, so a
// reader of the store path never sees half a file.
void write_file_atomically(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    auto temp = path;
    temp += ".partial";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vortell-packer <web folder> <store file>\n";
        return 2;
    }
    try {
        // add_file hashes contents with libsodium, so the library is initialised before any file
        // is added.
        if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
        // canonical makes the root absolute, which keeps relative() working, and it throws when
        // the folder does not exist.
        const fs::path root = fs::canonical(argv[1]);
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink))
            if (entry.is_regular_file()) files.push_back(entry.path());
        // Blob indices follow the order in which files are added, so sorting makes the store
        // byte-for-byte reproducible.
        std::sort(files.begin(), files.end());

        StoreWriter writer;
        std::size_t pages = 0;
        for (const auto& file : files) {
            // Example: root/js/app.js gives "/js/app.js". generic_string uses '/' on every
            // platform.
            const std::string key = "/" + fs::relative(file, root).generic_string();
            auto content = read_file(file);
            // The check is case-sensitive and exact, so ".htm" and ".HTML" files are stored
            // unchanged.
            if (key.ends_with(".html")) {
                auto page = vortell::packer::rewrite_page({reinterpret_cast<const char*>(content.data()), content.size()});
                // The rewritten page replaces the original bytes, so raw_bytes counts the
                // rewritten size.
                content.assign(page.html.begin(), page.html.end());
                std::vector<vortell::assets::HashSource> hashes;
                for (auto& hash : page.script_hashes) hashes.push_back({vortell::assets::HashKind::Script, hash});
                writer.add_page_hashes(key, std::move(hashes));
                ++pages;
            }
            writer.add_file(key, content);
        }
        // Any exception before this point leaves the existing store file untouched.
        write_file_atomically(argv[2], writer.serialise());
        std::cout << "packed " << writer.file_count() << " files (" << pages << " pages) as "
                  << writer.stored_copies() << " stored copies: " << writer.raw_bytes() << " -> "
                  << writer.stored_bytes() << " bytes\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vortell-packer: " << e.what() << '\n';
        return 1;
    }
}
