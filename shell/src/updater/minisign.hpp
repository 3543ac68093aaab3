#pragma once
// Minisign public keys and signatures, and verification with libsodium.
// Two signature forms exist: "Ed" signs the file itself (legacy), "ED" signs the BLAKE2b-512
// digest of the file (prehashed). Both carry a global signature over the signature and the
// trusted comment, which is checked too, so a trusted comment cannot be swapped.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vortell::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a minisign public key file: an untrusted-comment line, then the key line.
PublicKey parse_public_key_file(std::string_view text);
// The text of a minisign signature file (four lines).
Signature parse_signature_file(std::string_view text);

// Settings and release manifests carry these files as standard Base64 of their text.
PublicKey decode_public_key(std::string_view base64_of_file);
Signature decode_signature(std::string_view base64_of_file);

// Throws UpdateError with the reason when `data` is not signed by `key` under `signature`.
void verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

}  // namespace vortell::updater::minisign
