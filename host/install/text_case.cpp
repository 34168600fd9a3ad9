/*
 * Lower-cases UTF-8 text and, separately, replaces what is not valid UTF-8. unicode_lower decodes
 * a sequence, maps its code point through lower and encodes the result with append_utf8; a byte
 * that starts no complete sequence is copied as it is. utf8_lossy shares none of these helpers: it
 * checks more strictly, copies valid sequences untouched and writes U+FFFD for a byte where none
 * starts. Neither function reports an error.
 */
#include "install/text_case.hpp"

#include <cstdint>

namespace lunvar::install {

namespace {

// FIXME: a handful of mappings outside these blocks (Georgian, Cherokee, Deseret, ...) and the
// multi-character lowerings (U+0130) are not covered; for digest text they can never match anyway.
char32_t lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // 0xD7 is the multiplication sign, which sits among the capitals and has no lower case.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        // In these two stretches the capital is the odd one of each pair (0x139 to 0x13A);
        // elsewhere in the block it is the even one (0x100 to 0x101).
        const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_pairs) return (c % 2 == 1) ? c + 1 : c;
        // Has to come before the pair rule, which would turn 0x178 into 0x179, another capital.
        if (c == 0x178) return 0xFF;
        return (c % 2 == 0) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) {
        return (c % 2 == 0) ? c + 1 : c;
    }
    // The lower case of 0x4C0 lies past the pairs that follow it, and it shifts those pairs to odd
    // capitals.
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
    if (c >= 0x531 && c <= 0x556) return c + 48;
    // 0x1E96 to 0x1E9F do not alternate between capital and small, so they stay as they are.
    if (c >= 0x1E00 && c <= 0x1EFF && !(c >= 0x1E96 && c <= 0x1E9F)) return (c % 2 == 0) ? c + 1 : c;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        // The high bits of the first byte give the length; 0 marks a byte that cannot start a
        // sequence, such as a stray continuation byte.
        std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t c = 0;
        bool valid = length != 0 && i + length <= text.size();
        if (valid) {
            // The mask drops the length bits: 0xC3 0x89 gives 3, then 3 * 64 + 9 = 0xC9, which
            // lower turns into 0xE9. A single byte is taken whole, since the mask would cut into
            // its value.
            c = length == 1 ? b : (b & (0xFF >> (length + 1)));
            for (std::size_t k = 1; k < length; ++k) {
                const auto cont = static_cast<std::uint8_t>(text[i + k]);
                if ((cont & 0xC0) != 0x80) {
                    valid = false;
                    break;
                }
                c = (c << 6) | (cont & 0x3F);
            }
        }
        if (!valid) {
            // Moves on by one byte only, so that a good character right after a broken start is
            // still decoded.
            out += text[i++];
            continue;
        }
        append_utf8(out, lower(c));
        i += length;
    }
    return out;
}

}  // namespace lunvar::install

namespace lunvar::install {

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            out += text[i++];
            continue;
        }
        // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upwards only values past
        // U+10FFFF, so they get length 0.
        std::size_t length = (b >= 0xC2 && b <= 0xDF)   ? 2
                             : (b >= 0xE0 && b <= 0xEF) ? 3
                             : (b >= 0xF0 && b <= 0xF4) ? 4
                                                        : 0;
        bool valid = length != 0 && i + length <= text.size();
        char32_t c = valid ? (b & (0xFF >> (length + 1))) : 0;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto cont = static_cast<std::uint8_t>(text[i + k]);
            valid = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
        if (valid) {
            // For example 0xE0 0x80 0x80 has the right shape but decodes to 0, which is below
            // 0x800 and so overlong.
            valid = !(length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) &&
                    !(length == 4 && (c < 0x10000 || c > 0x10FFFF));
        }
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // One mark per byte, not per sequence: the surrogate 0xED 0xA0 0x80 becomes three, as
            // neither of its later bytes can start a sequence.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace lunvar::install
