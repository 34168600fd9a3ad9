// minisign public keys and signatures: the strict parsers over arbitrary text, and verification.
// A signature that verifies must stop verifying once one bit of the data changes.
// Input: [u16 key length][key text][u16 signature length][signature text][signed data].
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "update/base64.hpp"
#include "update/minisign.hpp"

using namespace lunvar::update;

namespace {

bool take(std::span<const std::uint8_t>& in, std::string_view& out) {
    if (in.size() < 2) return false;
    const std::size_t length = in[0] | (in[1] << 8);
    in = in.subspan(2);
    if (in.size() < length) return false;
    out = std::string_view(reinterpret_cast<const char*>(in.data()), length);
    in = in.subspan(length);
    return true;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    std::string_view key_text;
    std::string_view signature_text;
    if (!take(in, key_text) || !take(in, signature_text)) return 0;
    const std::span<const std::uint8_t> signed_data = in;

    // The Base64 reader on its own: canonical text decodes and encodes back to itself.
    if (const auto decoded = base64_decode(key_text)) FUZZ_CHECK(base64_encode(*decoded) == key_text);

    const auto key = parse_public_key(key_text);
    const auto signature = parse_signature(signature_text);
    if (!key || !signature) {
        FUZZ_CHECK(
            !verify_release(base64_encode(bytes_of(key_text)), base64_encode(bytes_of(signature_text)), signed_data));
        return 0;
    }
    const bool direct = verify(*key, *signature, signed_data).has_value();
    const bool whole =
        verify_release(base64_encode(bytes_of(key_text)), base64_encode(bytes_of(signature_text)), signed_data)
            .has_value();
    FUZZ_CHECK(direct == whole);
    if (direct) {
        FUZZ_CHECK(key->key_id == signature->key_id);
        std::vector<std::uint8_t> altered(signed_data.begin(), signed_data.end());
        if (altered.empty()) {
            altered.push_back(0);
        } else {
            altered[altered.size() / 2] ^= 0x01;
        }
        FUZZ_CHECK(!verify(*key, *signature, altered).has_value());
    }
    return 0;
}
