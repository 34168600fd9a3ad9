// The text module against its own promises: the lossy reading is always UTF-8 and keeps valid
// text as it is; a decoded code point is in range, no surrogate, and encodes back to exactly the
// bytes it came from (so nothing overlong gets through); an invalid subpart is never longer than
// a sequence; case folding keeps the length of ASCII and the validity of UTF-8. Input: any bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "text/text.hpp"

using namespace lunvar::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool valid = is_utf8(bytes);
    const std::string lossy = utf8_lossy(bytes);
    FUZZ_CHECK(is_utf8(lossy));
    FUZZ_CHECK(valid == (lossy == bytes));

    std::size_t replacements = 0;
    std::size_t replaced_bytes = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto d = decode_at(bytes, i);
        FUZZ_CHECK(d.length >= 1 && d.length <= 4 && i + d.length <= bytes.size());
        if (d.valid) {
            FUZZ_CHECK(d.code_point <= 0x10FFFF && !(d.code_point >= 0xD800 && d.code_point <= 0xDFFF));
            std::string back;
            append_utf8(back, d.code_point);
            FUZZ_CHECK(back == bytes.substr(i, d.length));
        } else {
            FUZZ_CHECK(d.length <= 3);
            ++replacements;
            replaced_bytes += d.length;
        }
        i += d.length;
    }
    // Each invalid subpart, and nothing else, became one U+FFFD.
    FUZZ_CHECK(lossy.size() == bytes.size() - replaced_bytes + replacements * kReplacement.size());

    const std::string lower = ascii_lower(bytes);
    FUZZ_CHECK(lower.size() == bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        FUZZ_CHECK(lower[i] == ((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
    }
    if (valid) FUZZ_CHECK(is_utf8(unicode_lower(bytes)));
    return 0;
}
