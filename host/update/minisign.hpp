// minisign public keys and signatures: strict parsing and verification with OpenSSL
// (Ed25519, and BLAKE2b-512 for pre-hashed signatures).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace lunvar::update {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
    prehashed,  // "ED": Ed25519 over the BLAKE2b-512 digest of the data
    legacy,     // "Ed": Ed25519 over the data itself
};

struct MinisignSignature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The two-line public-key text: "untrusted comment: ..." and the Base64 of "Ed", key id and key.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text);

// The four-line signature file: untrusted comment, signature, trusted comment, global signature.
[[nodiscard]] std::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// Checks the key ids, the signature over `data` and the global signature over the signature
// and the trusted comment.
[[nodiscard]] std::expected<void, std::string> verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                      std::span<const std::uint8_t> data);

// The updater's whole check: the public-key setting and the manifest's signature field are
// both Base64 of the minisign texts.
[[nodiscard]] std::expected<void, std::string> verify_release(std::string_view public_key_base64,
                                                              std::string_view signature_base64,
                                                              std::span<const std::uint8_t> data);

}  // namespace lunvar::update
