// SHA-256 as the launcher checks the game archive: lower-case hexadecimal text, computed in
// one pass as the bytes go by. The operator's publishing tool uses the same digest.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace lunvar::install {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    // False only when the crypto library cannot provide the digest.
    [[nodiscard]] bool ready() const;
    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything given so far, as 64 lower-case hexadecimal digits.
    [[nodiscard]] std::string hex_digest();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The digest of a whole file; the error is the file layer's text.
[[nodiscard]] std::expected<std::string, std::string> sha256_of_file(const std::filesystem::path& path);

}  // namespace lunvar::install
