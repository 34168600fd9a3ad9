// minisign public keys and signatures: strict parsing and verification with OpenSSL
// (Ed25519, and BLAKE2b-512 for pre-hashed signatures).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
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

// The trusted comment a release must be signed with: "LunvarLauncher {version} {platform key}",
// one blank between each, the version as the manifest gives it without a leading "v". The
// signature binds the bytes to this text alone, so a launcher that installs only what is signed as
// this version for the key it looked up cannot be served any other file signed with the key (an
// older release, another platform's or another package's installer). lunvar-publish signs with it.
[[nodiscard]] std::string release_comment(std::string_view version, std::string_view platform_key);

// The updater's check split around the download, so that the installer never has to be held in
// memory: the key and the signature are read before the first byte, the data is fed as it
// arrives (a pre-hashed signature needs only its BLAKE2b-512 digest; the legacy form, which signs
// the data itself, keeps it, up to `legacy_limit` bytes), and the verdict comes at the end.
class ReleaseVerifier {
public:
    // The public-key setting and the manifest's signature field are both Base64 of the minisign texts.
    [[nodiscard]] static std::expected<ReleaseVerifier, std::string> create(std::string_view public_key_base64,
                                                                            std::string_view signature_base64,
                                                                            std::size_t legacy_limit);
    ReleaseVerifier(ReleaseVerifier&&) noexcept;
    ReleaseVerifier& operator=(ReleaseVerifier&&) noexcept;
    ~ReleaseVerifier();

    [[nodiscard]] std::expected<void, std::string> update(std::span<const std::uint8_t> piece);
    // The signatures over everything fed and, when one is given, a trusted comment that is exactly
    // `expected_comment` (release_comment); anything else is refused with the expected text, so an
    // operator who signs by hand learns what to write.
    [[nodiscard]] std::expected<void, std::string> finish(std::optional<std::string_view> expected_comment);

private:
    struct State;
    explicit ReleaseVerifier(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The whole check over data in memory, with the trusted comment's rule when a comment is given.
[[nodiscard]] std::expected<void, std::string> verify_release(
    std::string_view public_key_base64, std::string_view signature_base64, std::span<const std::uint8_t> data,
    std::optional<std::string_view> expected_comment = std::nullopt);

}  // namespace lunvar::update
