/*
 * Guesses a response content type. sniff_content_type tries the fixed signature table in order,
 * then RIFF containers, ISO media brands and text openings, and returns the first hit.
 * content_type uses that result unless the path ends in ".svg", and otherwise falls back to a
 * lookup by extension whose default is text/html. Every check is bounded by the content length, so
 * short or empty content simply matches nothing.
 */
#include "assets/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace vortell::assets {
namespace {

using Bytes = std::span<const std::uint8_t>;

// True only when the whole signature fits at the offset and every byte matches exactly; for
// example, a 6-byte file never matches the tar signature at offset 257.
bool has_at(Bytes content, std::size_t offset, std::string_view signature) {
    if (content.size() < offset + signature.size()) return false;
    return std::equal(signature.begin(), signature.end(), content.begin() + offset,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Compares after toupper on both sides, so "<html" and "<HtMl" both match the table's upper-case
// openings.
bool has_at_nocase(Bytes content, std::size_t offset, std::string_view signature) {
    if (content.size() < offset + signature.size()) return false;
    return std::equal(signature.begin(), signature.end(), content.begin() + offset, [](char a, std::uint8_t b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(b);
    });
}

// One table row: the bytes expected at offset, and the type reported when they are found. The sv
// literals keep embedded NUL bytes in their length, so "II*\0" is four bytes. Literals split as
// "\x7f" "ELF" stop a hex escape from swallowing the hex-digit letters after it. Rows are tried in
// order and the first match wins, so the Debian package row must stay ahead of the generic archive
// row that shares its prefix.
struct Signature {
    std::size_t offset;
    std::string_view bytes;
    const char* type;
};

using namespace std::string_view_literals;

// Fixed-position magic numbers of common formats (the widely published signature list:
// images, archives, documents, fonts, audio, video, executables, packages).
const std::array kSignatures = {
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "II*\0"sv, "image/tiff"},
    Signature{0, "MM\0*"sv, "image/tiff"},
    Signature{0, "\0\0\1\0"sv, "image/vnd.microsoft.icon"},
    Signature{0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    Signature{0, "%PDF"sv, "application/pdf"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    Signature{0, "PK\3\4"sv, "application/zip"},
    Signature{0, "PK\5\6"sv, "application/zip"},
    Signature{0, "PK\7\x08"sv, "application/zip"},
    Signature{0, "\x1f\x8b"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0, "\xfd" "7zXZ\0"sv, "application/x-xz"},
    Signature{0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1a\x07"sv, "application/vnd.rar"},
    Signature{0, "\x28\xb5\x2f\xfd"sv, "application/zstd"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "!<arch>\ndebian-binary"sv, "application/vnd.debian.binary-package"},
    Signature{0, "!<arch>\n"sv, "application/x-unix-archive"},
    Signature{0, "\xed\xab\xee\xdb"sv, "application/x-rpm"},
    Signature{0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, "application/x-ole-storage"},
    Signature{0, "\x7f" "ELF"sv, "application/x-executable"},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"},
    Signature{0, "\0asm"sv, "application/wasm"},
    Signature{0, "dex\n"sv, "application/vnd.android.dex"},
    Signature{0, "SQLite format 3\0"sv, "application/vnd.sqlite3"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "\0\1\0\0\0"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "\xff\xfb"sv, "audio/mpeg"},
    Signature{0, "\xff\xf3"sv, "audio/mpeg"},
    Signature{0, "\xff\xf2"sv, "audio/mpeg"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{0, "MThd"sv, "audio/midi"},
    Signature{0, "\x1a\x45\xdf\xa3"sv, "video/webm"},
    Signature{0, "FLV\1"sv, "video/x-flv"},
};

// A RIFF file needs both the tag at 0 and a listed form type at 8. A RIFF file with another form
// type yields nothing here, and the later checks run instead.
std::optional<std::string> sniff_riff(Bytes c) {
    if (!has_at(c, 0, "RIFF")) return std::nullopt;
    if (has_at(c, 8, "WEBP")) return "image/webp";
    if (has_at(c, 8, "WAVE")) return "audio/x-wav";
    if (has_at(c, 8, "AVI ")) return "video/x-msvideo";
    return std::nullopt;
}

// ISO base media files: "ftyp" at offset 4 followed by the major brand.
std::optional<std::string> sniff_iso_media(Bytes c) {
    // The brand occupies bytes 8 to 11, so 12 bytes are required; any brand not listed is reported
    // as video/mp4.
    if (!has_at(c, 4, "ftyp") || c.size() < 12) return std::nullopt;
    std::string brand(c.begin() + 8, c.begin() + 12);
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heif";
    if (brand == "M4A ") return "audio/mp4";
    if (brand == "qt  ") return "video/quicktime";
    if (brand == "3gp4" || brand == "3gp5") return "video/3gpp";
    return "video/mp4";
}

// Text formats recognised by their opening (after whitespace and a UTF-8 byte-order mark):
// the HTML and XML openings of the WHATWG sniffing rules, and shell-script "#!" lines.
std::optional<std::string> sniff_text(Bytes c) {
    // A UTF-8 byte-order mark is skipped before the whitespace, so the markup openings are checked
    // at the first other byte.
    std::size_t i = has_at(c, 0, "\xef\xbb\xbf") ? 3 : 0;
    while (i < c.size() && (c[i] == ' ' || c[i] == '\t' || c[i] == '\n' || c[i] == '\r' || c[i] == '\f')) ++i;

    static constexpr std::string_view kHtmlOpenings[] = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT",
        "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
    for (auto opening : kHtmlOpenings) {
        if (!has_at_nocase(c, i, opening)) continue;
        std::size_t end = i + opening.size();
        // An opening counts only when a space or ">" follows it. So "<p>" matches "<P" but "<pre>"
        // does not, and an opening that ends exactly at the end of the content is not matched.
        if (end < c.size() && (c[end] == ' ' || c[end] == '>')) return "text/html";
    }
    // The XML opening is compared case-sensitively.
    if (has_at(c, i, "<?xml")) return "text/xml";

    // Unlike the markup checks, the "#!" line must start at byte 0, with no BOM or leading
    // whitespace before it. At most the 254 bytes after it are examined.
    if (has_at(c, 0, "#!")) {
        std::size_t eol = 2;
        while (eol < c.size() && c[eol] != '\n' && eol < 256) ++eol;
        std::string line(c.begin() + 2, c.begin() + eol);
        static constexpr std::string_view kShells[] = {"sh", "bash", "zsh", "dash", "ksh"};
        for (auto shell : kShells) {
            for (auto form : {std::string("/") + std::string(shell), std::string("env ") + std::string(shell)}) {
                auto at = line.find(form);
                if (at == std::string::npos) continue;
                auto after = at + form.size();
                // A shell name counts only at the end of the line or before a space or CR. In
                // "#!/bin/bash" the line is "/bin/bash", and "/bash" ends it, so it matches. In
                // "#!/usr/bin/shellcheck", "/sh" is followed by "e" and is rejected.
                if (after == line.size() || line[after] == ' ' || line[after] == '\r') return "text/x-shellscript";
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> sniff_content_type(Bytes content) {
    for (const auto& signature : kSignatures)
        if (has_at(content, signature.offset, signature.bytes)) return std::string(signature.type);
    if (auto type = sniff_riff(content)) return type;
    if (auto type = sniff_iso_media(content)) return type;
    return sniff_text(content);
}

std::string content_type_for_extension(std::string_view path) {
    auto dot = path.rfind('.');
    // With no dot, the whole path is taken as the extension, so "README" falls to the text/html
    // default; "Style.CSS" is lowered to "css".
    std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });

    static const std::vector<std::pair<std::vector<std::string_view>, const char*>> kTable = {
        {{"bin"}, "application/octet-stream"},
        {{"css", "less", "sass", "styl"}, "text/css"},
        {{"csv"}, "text/csv"},
        {{"html"}, "text/html"},
        {{"ico"}, "image/vnd.microsoft.icon"},
        {{"js", "mjs"}, "text/javascript"},
        {{"json"}, "application/json"},
        {{"jsonld"}, "application/ld+json"},
        {{"mp4"}, "video/mp4"},
        {{"rtf"}, "application/rtf"},
        {{"svg"}, "image/svg+xml"},
        {{"txt"}, "text/plain"},
    };
    for (const auto& [extensions, type] : kTable)
        if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) return type;
    return "text/html";
}

std::string content_type(std::string_view path, Bytes content) {
    // SVG content skips sniffing and always takes its extension entry, image/svg+xml.
    if (!path.ends_with(".svg")) {
        auto sniffed = sniff_content_type(content);
        // The extension decides only when sniffing finds nothing, so a PNG served as "logo.txt" is
        // still image/png.
        if (sniffed && *sniffed != "text/plain") return *sniffed;
    }
    return content_type_for_extension(path);
}

}  // namespace vortell::assets
