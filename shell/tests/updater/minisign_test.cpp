// Minisign verification against signatures made by the minisign program.
#include <gtest/gtest.h>

#include "updater/error.hpp"
#include "updater/minisign.hpp"
#include "world.hpp"

namespace vortell::updater {
namespace {

using testing::world;

// A view over the string's own storage, valid only while the string lives unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The signature text is Base64-encoded first because decode_signature takes that form. The result
// is the UpdateError message, or "" when verification passes; other exception types propagate.
std::string verify_error(const std::string& pubkey_setting, const std::string& signature_text, const std::string& data) {
    try {
        minisign::verify(minisign::decode_public_key(pubkey_setting),
                         minisign::decode_signature(testing::base64(signature_text)), bytes_of(data));
    } catch (const UpdateError& e) {
        return e.what();
    }
    return "";
}

TEST(Minisign, AcceptsBothSignatureFormsByTheRightKey) {
    const auto& w = world();
    // parse_signature_file takes the raw text of a .minisig file.
    EXPECT_EQ(minisign::parse_signature_file(w.sig_prehashed).algorithm, minisign::Algorithm::Prehashed);
    EXPECT_EQ(minisign::parse_signature_file(w.sig_legacy).algorithm, minisign::Algorithm::Legacy);
    EXPECT_EQ(verify_error(w.right_key.pubkey_setting, w.sig_prehashed, w.package_bytes), "");
    EXPECT_EQ(verify_error(w.right_key.pubkey_setting, w.sig_legacy, w.package_bytes), "");
    EXPECT_EQ(minisign::parse_signature_file(w.sig_prehashed).trusted_comment, "timestamp:0");
}

TEST(Minisign, RefusesTamperedDataWrongKeysAndSwappedComments) {
    const auto& w = world();
    std::string tampered = w.package_bytes;
    // Flips the top bit of the last byte, so the data differs by one bit.
    tampered.back() ^= 0x80;
    EXPECT_EQ(verify_error(w.right_key.pubkey_setting, w.sig_prehashed, tampered), "The signature verification failed");
    EXPECT_EQ(verify_error(w.right_key.pubkey_setting, w.sig_legacy, tampered), "The signature verification failed");
    EXPECT_EQ(verify_error(w.right_key.pubkey_setting, w.sig_wrong_key, w.package_bytes),
              "The signature was created with a different key than the one provided");

    // A signature claiming the right key id but made by another key.
    auto forged = minisign::parse_signature_file(w.sig_wrong_key);
    // With the key id made to match, the id check passes and only the signature check itself can
    // reject.
    forged.key_id = minisign::decode_public_key(w.right_key.pubkey_setting).key_id;
    EXPECT_THROW(minisign::verify(minisign::decode_public_key(w.right_key.pubkey_setting), forged,
                                  bytes_of(w.package_bytes)),
                 UpdateError);

    // The trusted comment is covered by the global signature.
    std::string swapped = w.sig_prehashed;
    // 11 is the length of "timestamp:0", and the replacement has the same length, so only the
    // comment's last digit changes.
    swapped.replace(swapped.find("timestamp:0"), 11, "timestamp:9");
    EXPECT_EQ(verify_error(w.right_key.pubkey_setting, swapped, w.package_bytes),
              "The trusted comment signature verification failed");
}

// Each input must fail during decoding with its own message rather than reach the cryptographic
// check and its generic failure message.
TEST(Minisign, MalformedKeysAndSignaturesAreClearErrors) {
    const auto& w = world();
    const std::pair<std::string, std::string> bad_inputs[] = {
        {"@@@not base64@@@", w.sig_prehashed},
        {testing::base64("no comment line\nRWQ=\n"), w.sig_prehashed},
        {testing::base64("untrusted comment: k\nRWQ=\n"), w.sig_prehashed},
        {w.right_key.pubkey_setting, "untrusted comment: s\nAAAA\n"},
        {w.right_key.pubkey_setting, "just text"},
    };
    for (const auto& [key, sig] : bad_inputs) {
        const std::string error = verify_error(key, sig, w.package_bytes);
        EXPECT_FALSE(error.empty()) << key << " / " << sig;
        EXPECT_EQ(error.find("The signature verification failed"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace vortell::updater
