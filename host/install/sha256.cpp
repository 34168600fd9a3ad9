/*
 * Computes SHA-256 through OpenSSL's EVP interface, kept behind Impl so that the header needs no
 * OpenSSL types. The order is fixed: construct, ask ready(), feed update() in byte order, then
 * call hex_digest() once, since finalising ends the context's computation. sha256_of_file goes
 * through these steps for a file on disk.
 */
#include "install/sha256.hpp"

#include <openssl/evp.h>

#include <vector>

#include "platform/files.hpp"

namespace lunvar::install {

struct Sha256::Impl {
    struct Deleter {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Deleter> ctx{EVP_MD_CTX_new()};
    bool ready = false;
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) {
    // When the context could not be allocated, the && skips the initialisation and ready stays
    // false.
    m_impl->ready = m_impl->ctx && EVP_DigestInit_ex(m_impl->ctx.get(), EVP_sha256(), nullptr) == 1;
}
// Defaulted here and not in the header because unique_ptr needs the complete Impl to destroy it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

bool Sha256::ready() const { return m_impl->ready; }

void Sha256::update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(m_impl->ctx.get(), bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    static constexpr char kDigits[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(m_impl->ctx.get(), digest, &length);
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High half first: the byte 0xA5 gives "a5".
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 0x0f];
    }
    return out;
}

std::expected<std::string, std::string> sha256_of_file(const std::filesystem::path& path) {
    auto file = platform::File::open_for_read(path);
    if (!file) return std::unexpected(file.error());
    Sha256 sha;
    if (!sha.ready()) return std::unexpected(std::string("SHA-256 unavailable"));
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::uint64_t offset = 0;;) {
        auto got = file->read_at(offset, buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        // A read may fill only part of the buffer, so just the bytes received are hashed.
        sha.update({buffer.data(), *got});
        offset += *got;
    }
    return sha.hex_digest();
}

}  // namespace lunvar::install
