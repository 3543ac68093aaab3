/*
 * Parses minisign public key and signature files and checks a byte buffer against them with
 * libsodium's Ed25519. The parsers split the text into lines, Base64-decode the key lines, check
 * the algorithm tag and the length, then copy out fixed-size fields. decode_public_key and
 * decode_signature first remove an outer Base64 layer. verify requires matching key ids, then
 * checks the file signature and then the global signature. Any failure throws UpdateError.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "error.hpp"

namespace vortell::updater::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 1 when libsodium is already initialised, so calling it on every use is
// harmless and only a negative result counts as failure.
void ensure_sodium() {
    if (sodium_init() < 0) throw UpdateError("The cryptography library could not be initialised");
}

std::vector<std::uint8_t> base64_decode(std::string_view text, const char* what) {
    ensure_sodium();
    // The buffer is sized to an upper bound: each 4 characters decode to at most 3 bytes, plus 3
    // bytes of slack. Example: 56 characters give room for 45 bytes.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Whitespace is skipped. `end` must reach the end of the text, so trailing non-Base64
    // characters are rejected rather than silently dropped. The resize then trims the buffer to
    // the decoded length.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        throw UpdateError(std::string("Invalid Base64 encoding in the ") + what);
    }
    out.resize(length);
    return out;
}

// Splits into lines, accepting "\n" and "\r\n" endings; a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // Example: "a\r\nb\n" gives {"a","b"}. Empty lines inside the text are kept, so line positions
    // stay fixed.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Copies exactly N bytes, so the caller must check the source length first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& dest, const std::uint8_t* from) {
    std::copy(from, from + N, dest.begin());
}

}  // namespace

// The decoded key line holds 2 algorithm bytes, 8 key-id bytes and 32 key bytes. Any lines after
// the second are ignored.
PublicKey parse_public_key_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        throw UpdateError("The public key is not a minisign public key file");
    }
    const auto raw = base64_decode(lines[1], "public key");
    if (raw.size() != 2 + 8 + 32) throw UpdateError("The public key has an invalid length");
    if (raw[0] != 'E' || raw[1] != 'd') throw UpdateError("The public key uses an unsupported algorithm");
    PublicKey key;
    copy_into(key.key_id, raw.data() + 2);
    copy_into(key.key, raw.data() + 10);
    return key;
}

Signature parse_signature_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        throw UpdateError("The signature is not a minisign signature file");
    }
    const auto raw = base64_decode(lines[1], "signature");
    if (raw.size() != 2 + 8 + 64) throw UpdateError("The signature has an invalid length");
    Signature sig;
    if (raw[0] == 'E' && raw[1] == 'd') {
        sig.algorithm = Algorithm::Legacy;
    } else if (raw[0] == 'E' && raw[1] == 'D') {
        sig.algorithm = Algorithm::Prehashed;
    } else {
        throw UpdateError("The signature uses an unsupported algorithm");
    }
    copy_into(sig.key_id, raw.data() + 2);
    copy_into(sig.signature, raw.data() + 10);
    // The trusted comment is stored without its prefix, which is the form the global signature
    // covers. A trailing '\r' has already been removed by lines_of.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    const auto global = base64_decode(lines[3], "signature's trusted comment");
    if (global.size() != 64) throw UpdateError("The signature's trusted comment signature has an invalid length");
    copy_into(sig.global_signature, global.data());
    return sig;
}

// The outer Base64 layer is decoded to file text, which is then parsed. Decoding errors on either
// layer name the public key.
PublicKey decode_public_key(std::string_view base64_of_file) {
    const auto text = base64_decode(base64_of_file, "public key");
    return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

Signature decode_signature(std::string_view base64_of_file) {
    const auto text = base64_decode(base64_of_file, "signature");
    return parse_signature_file(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

void verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
    ensure_sodium();
    // Comparing key ids first gives a specific error before any cryptographic check.
    if (key.key_id != signature.key_id) {
        throw UpdateError("The signature was created with a different key than the one provided");
    }

    int outcome;
    if (signature.algorithm == Algorithm::Prehashed) {
        // The digest is unkeyed and 64 bytes long. The signature covers the digest rather than the
        // data.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};  // BLAKE2b-512
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        outcome = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        outcome = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (outcome != 0) throw UpdateError("The signature verification failed");

    // The global signature covers the file signature followed by the trusted comment.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    // The global signature is checked only after the file signature has passed, so both must hold.
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0) {
        throw UpdateError("The trusted comment signature verification failed");
    }
}

}  // namespace vortell::updater::minisign
