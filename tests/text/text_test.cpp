// The text module: UTF-8 decoding, validation, the lossy reading and case folding, fed tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/text.hpp"

namespace lunvar::text {
namespace {

const std::string r(kReplacement);

struct Bytes {
    std::string bytes;
    std::string lossy;  // what utf8_lossy makes of them; equal to `bytes` when they are UTF-8
};

// One replacement per maximal invalid subpart: a cut-short sequence is one, and a byte that can
// start or continue nothing is one by itself.
const std::vector<Bytes> kBytes = {
    {"", ""},
    {"otclient.exe", "otclient.exe"},
    {"Usu\xC3\xA1rio \xE6\xB8\xB8\xF0\x9F\x8E\xAE", "Usu\xC3\xA1rio \xE6\xB8\xB8\xF0\x9F\x8E\xAE"},
    {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xED\x9F\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xED\x9F\xBF"},  // edges that are valid
    {"a\xFF"
     "b",
     "a" + r + "b"},
    {"\xC3", r},  // cut short at the end
    {"\xE6\xB8"
     "x",
     r + "x"},  // cut short inside: one replacement
    {"\xF0\x9F\x8E", r},
    {"ok\xFF\xE6\xB8", "ok" + r + r},     // a bad byte, then a cut-short sequence
    {"\xC0\xAF", r + r},                  // overlong '/'
    {"\xE0\x80\xAF", r + r + r},          // overlong, three bytes
    {"\xED\xA0\x80", r + r + r},          // a surrogate
    {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
    {"\xF5\x80", r + r},
    {"\x80\x80", r + r},
    {"ok\xff\xc3", "ok" + r + r},
    {"café", "café"},
};

TEST(Utf8, ReadsValidTextAsItIsAndReplacesEachMaximalInvalidSubpart) {
    for (const auto& c : kBytes) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
        EXPECT_EQ(is_utf8(c.bytes), c.bytes == c.lossy);
    }
}

TEST(Utf8, DecodesCodePointsAndEncodesThemBack) {
    struct Case {
        std::string bytes;
        char32_t code_point;
    };
    for (const Case& c : {Case{"A", U'A'}, Case{"\xC3\xA1", U'\u00E1'}, Case{"\xE6\xB8\xB8", U'\u6E38'},
                          Case{"\xF0\x9F\x8E\xAE", U'\U0001F3AE'}, Case{"\xF4\x8F\xBF\xBF", U'\U0010FFFF'}}) {
        const auto d = decode_at(c.bytes, 0);
        EXPECT_TRUE(d.valid);
        EXPECT_EQ(d.code_point, c.code_point);
        EXPECT_EQ(d.length, c.bytes.size());
        std::string back;
        append_utf8(back, c.code_point);
        EXPECT_EQ(back, c.bytes);
    }
}

TEST(AsciiLower, LowersOnlyCapitalsAToZ) {
    EXPECT_EQ(ascii_lower("OTClient.EXE @[Z]"), "otclient.exe @[z]");
    EXPECT_EQ(ascii_lower("ÇÃO Ñ é"), "ÇÃo Ñ é");
    EXPECT_TRUE(ascii_equal_ignoring_case("Location", "lOCATION"));
    EXPECT_FALSE(ascii_equal_ignoring_case("Location", "Locations"));
    EXPECT_FALSE(ascii_equal_ignoring_case("É", "é"));  // only A to Z
}

TEST(DigestCase, LowerCasesUnicodeAndKeepsEverythingElse) {
    EXPECT_EQ(unicode_lower("ABCDEF0123456789abcdef"), "abcdef0123456789abcdef");
    EXPECT_EQ(unicode_lower(" A\n"), " a\n");
    EXPECT_EQ(unicode_lower("ÀÉÎÕÜ ΑΩ ДЯ Ё"), "àéîõü αω дя ё");
    EXPECT_EQ(unicode_lower("ß×÷"), "ß×÷");
    EXPECT_EQ(unicode_lower("A\xFF\xC3"), "a\xFF\xC3");  // bytes that are not UTF-8 stay
}

}  // namespace
}  // namespace lunvar::text
