// version.json: the written form, the strict reading, and the two commands on a real folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fake_app.hpp"
#include "install/commands.hpp"
#include "install/version_record.hpp"
#include "support/support.hpp"

namespace lunvar::install {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each case goes both ways: the record is encoded and compared byte for byte with the expected
// text, then that text is parsed and must give back the same two fields. The exact layout is
// pinned too: two-space indent, version first, and the closing brace as the last byte.
TEST(VersionRecordFormat, WritesFourLinesWithoutATrailingBreak) {
    struct Case {
        LocalVersionInfo record;
        std::string text;
    };
    for (const Case& c : {
             Case{{"1.2.3", "abc"}, "{\n  \"version\": \"1.2.3\",\n  \"hash_sha256\": \"abc\"\n}"},
             Case{{"", ""}, "{\n  \"version\": \"\",\n  \"hash_sha256\": \"\"\n}"},
             Case{{"a\"b\\c\n\t\x01\x7f", "é/ü"},
                  "{\n  \"version\": \"a\\\"b\\\\c\\n\\t\\u0001\x7f\",\n  \"hash_sha256\": \"é/ü\"\n}"},
         }) {
        const auto text = encode_version_record(c.record);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
        const auto back = parse_version_record(*text);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(back->version, c.record.version);
        EXPECT_EQ(back->hash_sha256, c.record.hash_sha256);
    }
}

// What the reader tolerates: keys in either order, any JSON whitespace including CRLF, and keys it
// does not know. Every text here stands for the same record, so one pair of expectations serves
// them all.
TEST(VersionRecordFormat, ReadsAnyOrderAndSpacingAndIgnoresOtherKeys) {
    for (const std::string& text : std::vector<std::string>{
             std::string(R"({"version":"2.0","hash_sha256":"h"})"),
             "{\"hash_sha256\" : \"h\" ,\r\n\t\"version\":\"2.0\"}  \n",
             R"({"extra":{"nested":[1,{"version":5}]},"version":"2.0","hash_sha256":"h","more":null})",
             R"({"version":"2\u002e0","hash_sha256":"h"})",
             // 64 levels of nesting, the bound itself, are still a record.
             "{\"x\":" + std::string(63, '[') + std::string(63, ']') + ",\"version\":\"2.0\",\"hash_sha256\":\"h\"}",
         }) {
        SCOPED_TRACE(text);
        const auto record = parse_version_record(text);
        ASSERT_TRUE(record.has_value()) << record.error();
        EXPECT_EQ(record->version, "2.0");
        EXPECT_EQ(record->hash_sha256, "h");
    }
}

// The whole error text is compared, position included, so a change in wording or in how columns
// are counted fails here. Syntax errors carry the JSON library's own message; the rest are
// refusals of input that may be well-formed JSON but is not a record.
TEST(VersionRecordFormat, RefusesWhatIsNotExactlyARecordNamingLineAndColumn) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The column marks where the reader stood when it could tell, which differs by case. A missing
    // field shows at the closing brace (column 2 for {}), a wrong null at its last letter, a wrong
    // array at its opening bracket. The integer 5 sits in column 14 but is reported at 15, since a
    // number ends only when the next character is seen.
    for (const Case& c : {
             // The texts holding a NUL give their length explicitly (49 and 36 bytes), because a
             // std::string built from a plain literal would end at the NUL and the case would test
             // nothing. In the nesting case five characters precede the brackets, so the 64th
             // bracket, which opens level 65, is at column 5 + 64 = 69.
             Case{"",
                  "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
                  "expected '[', '{', or a literal"},
             Case{"{}", "missing field `version` at line 1 column 2"},
             Case{R"({"version":"1"})", "missing field `hash_sha256` at line 1 column 15"},
             Case{"{\n  \"version\": 5,\n  \"hash_sha256\": \"h\"\n}",
                  "invalid type: integer `5`, expected a string at line 2 column 15"},
             Case{R"({"version":null,"hash_sha256":"h"})", "invalid type: null, expected a string at line 1 column 15"},
             Case{R"({"version":["1"],"hash_sha256":"h"})",
                  "invalid type: sequence, expected a string at line 1 column 12"},
             Case{"{\"version\":\"1\",\n\"version\":\"2\",\"hash_sha256\":\"h\"}",
                  "duplicate field `version` at line 2 column 9"},
             Case{R"(["version"])", "invalid type: sequence, expected an object at line 1 column 1"},
             Case{R"("text")", "invalid type: string \"text\", expected an object at line 1 column 6"},
             Case{R"({"version":"1","hash_sha256":"h"} x)",
                  "parse error at line 1, column 35: syntax error while parsing value - invalid literal; last read: "
                  "'\"h\"} x'; expected end of input"},
             Case{R"({"version":"1","hash_sha256":"h"}{})",
                  "parse error at line 1, column 34: syntax error while parsing value - unexpected '{'; expected end "
                  "of input"},
             Case{"{\"version\":\"1\",\"hash_sha256\":\"h\"",
                  "parse error at line 1, column 33: syntax error while parsing object - unexpected end of input; "
                  "expected '}'"},
             // The JSON reader stops at a NUL; what follows it is still not whitespace.
             Case{std::string("{\"version\":\"1\",\"hash_sha256\":\"h\"}\0{\"version\":\"9\"}", 49),
                  "trailing characters at line 1 column 34"},
             Case{std::string("{\"version\":\"1\",\"hash_sha256\":\"h\"} \n\0", 36),
                  "trailing characters at line 2 column 1"},
             // Nesting is bounded at 64 levels, the record's own object counting as the first.
             Case{"{\"x\":" + std::string(64, '[') + std::string(64, ']') + ",\"version\":\"1\",\"hash_sha256\":\"h\"}",
                  "recursion limit exceeded at line 1 column 69"},
             Case{"{\"x\":\"" + std::string(64 * 1024, 'x') + "\",\"version\":\"1\",\"hash_sha256\":\"h\"}",
                  "document larger than 65536 bytes"},
         }) {
        SCOPED_TRACE(c.text);
        const auto record = parse_version_record(c.text);
        ASSERT_FALSE(record.has_value());
        EXPECT_EQ(record.error(), c.error);
    }
}

// Runs the commands against a data folder of its own for each test. XDG_DATA_HOME belongs to the
// whole process, so SetUp sets it again every time and a value changed by an earlier test does not
// carry over.
class VersionCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        // Only the path is worked out here; nothing is created on disk. The tests depend on that:
        // one needs the folder absent, another puts a file where its parent should be.
        m_folder = m_dir / "data" / "com.lunvar.launcher";
    }
    fs::path record() const { return m_folder / "version.json"; }

    TempDir m_dir;
    fs::path m_folder;
    test::FakeApp m_app;
};

// A missing record is a normal state, not a failure: the read succeeds with JSON null. The second
// write must fully replace the first.
TEST_F(VersionCommands, WriteCreatesTheFolderAndReadGivesTheRecordBack) {
    const auto nothing = read_local_version(m_app.handle);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->is_null()) << "no folder yet: no record";

    ASSERT_TRUE(write_local_version(m_app.handle, "1.0.0", "aaa").has_value());
    ASSERT_TRUE(write_local_version(m_app.handle, "1.0.1", "bbb").has_value());
    EXPECT_EQ(test::read_file(record()), "{\n  \"version\": \"1.0.1\",\n  \"hash_sha256\": \"bbb\"\n}");
    // No temporary file may remain beside the record after a successful write.
    EXPECT_FALSE(fs::exists(m_folder / "version.json.tmp"));
    const auto read = read_local_version(m_app.handle);
    ASSERT_TRUE(read.has_value());
    // Comparing the dumped text also fixes the key order: version comes first, although sorting by
    // name would put hash_sha256 ahead of it.
    EXPECT_EQ(read->dump(), R"({"version":"1.0.1","hash_sha256":"bbb"})");
}

TEST_F(VersionCommands, ExtraKeysAreReadAndDroppedByTheNextWrite) {
    fs::create_directories(m_folder);
    test::write_file(record(), R"({"hash_sha256":"h","version":"v","channel":"beta"})");
    const auto read = read_local_version(m_app.handle);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ((*read)["version"], "v");
    // The same values are written back, so the only difference to look for is the unknown key,
    // which the write does not carry over from the old file.
    ASSERT_TRUE(write_local_version(m_app.handle, "v", "h").has_value());
    EXPECT_EQ(test::read_file(record()).find("channel"), std::string::npos);
}

// The prefix tells the two stages apart: "Falha ao ler" when the bytes could not be read as UTF-8
// text, "corrompido ou formato inválido" when the text was read but is not a record.
TEST_F(VersionCommands, UnreadableOrDamagedRecordsFailWithTheirTexts) {
    fs::create_directories(m_folder);
    struct Case {
        std::string content;
        std::string error;
    };
    // The last case is 1048576 spaces. It gets the size error and not a syntax error, so the
    // length is judged before the content is parsed.
    for (const Case& c : {
             Case{"{\"version\":\"1\",\"hash_sha256\":\"h",
                  "version.json corrompido ou formato inválido: parse error at line 1, column 32: syntax error while "
                  "parsing value - invalid string: missing closing quote; last read: '\"h'"},
             Case{"{}", "version.json corrompido ou formato inválido: missing field `version` at line 1 column 2"},
             Case{"{\"version\":\"\xff\",\"hash_sha256\":\"h\"}",
                  "Falha ao ler version.json: stream did not contain valid UTF-8"},
             Case{std::string("{\"version\":\"1\",\"hash_sha256\":\"h\"}\0garbage", 41),
                  "version.json corrompido ou formato inválido: trailing characters at line 1 column 34"},
             // Larger than any record: refused after reading no more than one byte past the bound.
             Case{std::string(1 << 20, ' '),
                  "version.json corrompido ou formato inválido: document larger than 65536 bytes"},
         }) {
        SCOPED_TRACE(c.content);
        test::write_file(record(), c.content);
        const auto read = read_local_version(m_app.handle);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
    }

    // A directory takes the record's name, which makes both commands fail at the file itself while
    // its parent folder is fine.
    fs::remove(record());
    fs::create_directory(record());
    const auto folder = read_local_version(m_app.handle);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "Falha ao ler version.json: Is a directory (os error 21)");
    const auto write = write_local_version(m_app.handle, "1", "h");
    ASSERT_FALSE(write.has_value());
    // Only the prefix is checked for the write; the system's reason after it is left open.
    EXPECT_TRUE(write.error().starts_with("Falha ao salvar version.json: ")) << write.error();
}

// Covers the two steps before the record is touched: finding the data folder and creating it. Here
// "data" is a regular file, so no folder can be made beneath it.
TEST_F(VersionCommands, FolderThatCannotBeMadeOrResolved) {
    test::write_file(m_dir / "data", "a file where the data folder should be");
    const auto write = write_local_version(m_app.handle, "1", "h");
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error(), "Falha ao criar diretório '" + m_folder.string() + "': Not a directory (os error 20)");

    ::setenv("XDG_DATA_HOME", "", 1);
    ::unsetenv("HOME");
    // With XDG_DATA_HOME empty and HOME unset there is nothing left to derive a data folder from.
    // Unlike a missing folder, this is an error for the read as well, not a null record.
    const auto read = read_local_version(m_app.handle);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "Falha ao resolver diretório de dados: unknown path");
    const auto write2 = write_local_version(m_app.handle, "1", "h");
    ASSERT_FALSE(write2.has_value());
    EXPECT_EQ(write2.error(), "Falha ao resolver diretório de dados: unknown path");
}

}  // namespace
}  // namespace lunvar::install
