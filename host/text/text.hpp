// Text as the launcher meets it: UTF-8 read from files, archives, other programs and the page,
// and letter case folded for comparisons. Every layer may use this; it uses nothing of ours.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lunvar::text {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What starts at `at` (which must be inside `bytes`): a code point and its length in bytes, or,
// when the bytes there are not UTF-8, the length of the maximal invalid subpart: the longest
// start of a well-formed sequence, or the one bad byte when none starts there. Overlong forms,
// surrogates and values past U+10FFFF are not UTF-8.
struct Decoded {
    char32_t code_point;  // 0 when !valid
    std::size_t length;   // at least 1
    bool valid;
};
[[nodiscard]] Decoded decode_at(std::string_view bytes, std::size_t at);

[[nodiscard]] bool is_utf8(std::string_view bytes);

// The bytes read as UTF-8, each maximal invalid subpart replaced by one U+FFFD (the Unicode
// standard's recommended practice, as browsers and most decoders do), so that names and
// outputs from outside can always be shown and searched.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

// A to Z lowered to a to z; every other byte kept.
[[nodiscard]] std::string ascii_lower(std::string_view text);
// Whether the two are equal once lowered so.
[[nodiscard]] bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// UTF-8 text lowered code point by code point (Unicode simple case mapping for the Latin, Greek,
// Cyrillic and Armenian blocks and the full-width Latin letters; other code points and bytes
// that are not UTF-8 are kept as they are). For a hexadecimal digest this turns A-F into a-f.
[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace lunvar::text
