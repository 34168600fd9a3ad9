/*
 * Decodes, checks, repairs and lowers UTF-8 around one strict decoder. decode_at judges the bytes
 * at a single position, and callers step forward by the length it returns, which is at least 1
 * even for bad bytes, so their loops end. is_utf8 stops at the first bad piece, while utf8_lossy
 * and unicode_lower share the rewritten loop and differ only in what they append. The ASCII
 * functions work byte by byte without decoding, and nothing here keeps state between calls.
 */
#include "text/text.hpp"

#include <algorithm>
#include <cstdint>

namespace lunvar::text {

Decoded decode_at(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    if (lead < 0x80) return {lead, 1, true};
    // The sequence's length and the range its second byte may take: narrower after E0, ED, F0
    // and F4, which is what keeps out overlong forms, surrogates and values past U+10FFFF.
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // Continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up match no branch. They leave
    // length at 0 and are reported as one bad byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) return {0, 1, false};
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
    // starts as 0x2, becomes 0x82 and ends as 0x20AC.
    char32_t code_point = lead & (0xFF >> (length + 1));
    std::size_t taken = 1;
    while (taken < length && at + taken < bytes.size()) {
        const auto next = static_cast<std::uint8_t>(bytes[at + taken]);
        // The byte that breaks the sequence is not counted, so the caller resumes on it: E2 41
        // gives one bad byte and then a plain "A".
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
        code_point = (code_point << 6) | (next & 0x3F);
        ++taken;
    }
    // Input that ends in mid-sequence also lands here: a final E2 82 is one invalid piece of
    // length 2.
    if (taken < length) return {0, taken, false};
    return {code_point, length, true};
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto d = decode_at(bytes, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

namespace {

// The bytes rewritten piece by piece: `valid(code point, its bytes)` or `invalid(the maximal
// invalid subpart)` appends what each piece becomes.
template <class Valid, class Invalid>
std::string rewritten(std::string_view bytes, Valid valid, Invalid invalid) {
    std::string out;
    // Only a starting size: under utf8_lossy one bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto d = decode_at(bytes, i);
        if (d.valid) {
            valid(out, d.code_point, bytes.substr(i, d.length));
        } else {
            invalid(out, bytes.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    return rewritten(
        bytes, [](std::string& out, char32_t, std::string_view piece) { out.append(piece); },
        [](std::string& out, std::string_view) { out.append(kReplacement); });
}

// Does not check c: a surrogate or a value past 0x10FFFF would come out as bytes that decode_at
// rejects. For 0xE9 the two-byte branch gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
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

// Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so they never fall in A to Z and stay
// intact.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // The size test must come first, since this std::equal takes no end for b and would read past
    // a shorter one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

namespace {

// FIXME: a handful of mappings outside these blocks (Georgian, Cherokee, Deseret, ...) and the
// multi-character lowerings (U+0130) are not covered; for digest text they can never match anyway.
char32_t lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        // These would be changed wrongly by the parity rules below: 0x138, already a small letter,
        // would turn into 0x139.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        // Capitals are odd in these two runs (0x139 to 0x13A) and even in the rest of the block
        // (0x100 to 0x101).
        const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_pairs) return (c % 2 == 1) ? c + 1 : c;
        // The small form lies back in the Latin-1 block, so it must be caught before the parity
        // rule makes it 0x179.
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
    // The gap from 0x482 to 0x489 holds signs and combining marks, not letter pairs.
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) {
        return (c % 2 == 0) ? c + 1 : c;
    }
    // This capital's partner stands at the far end of the run, which shifts the pairs between them
    // to odd capitals: 0x4C1 to 0x4C2.
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
    if (c >= 0x531 && c <= 0x556) return c + 48;
    if (c >= 0x1E00 && c <= 0x1EFF && !(c >= 0x1E96 && c <= 0x1E9F)) return (c % 2 == 0) ? c + 1 : c;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    return rewritten(
        text, [](std::string& out, char32_t c, std::string_view) { append_utf8(out, lower(c)); },
        [](std::string& out, std::string_view piece) { out.append(piece); });
}

}  // namespace lunvar::text
