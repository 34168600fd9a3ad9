// The hostile-archive catalogue: archives built to break out of the destination or to confuse the
// reader, each with its one defined outcome, and in every case nothing at all outside the
// destination folder and no link anywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "install/commands.hpp"
#include "support/support.hpp"

namespace lunvar::install {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// An archive that extraction refuses: its text, and what stays in the destination.
struct Refusal {
    std::string archive;
    std::string error;
    std::map<std::string, std::string> files;
};

class HostileArchives : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_archives = new TempDir;
        const std::string script = LUNVAR_HARDENING_DATA "/make_hostile.py";
        ASSERT_EQ(test::run_shell("python3 '" + script + "' '" + s_archives->path().string() + "'"), 0);
    }
    static void TearDownTestSuite() { delete s_archives; }

    void SetUp() override {
        // The destination sits a few levels down in the sandbox, beside a file of the player's,
        // so that any climb out of it lands where the walk in TearDown sees it.
        m_dest = m_sandbox / "l1" / "l2" / "cliente";
        test::write_file(m_sandbox / "outside.txt", "player's own file");
    }

    void TearDown() override {
        std::set<std::string> outside;
        for (auto it = fs::recursive_directory_iterator(m_sandbox.path()); it != fs::recursive_directory_iterator();
             ++it) {
            EXPECT_FALSE(it->is_symlink()) << it->path();
            const auto relative = it->path().lexically_relative(m_sandbox.path()).generic_string();
            if (!relative.starts_with("l1/l2/cliente")) outside.insert(relative);
        }
        const std::set<std::string> expected_outside = fs::exists(m_sandbox / "l1")
                                                           ? std::set<std::string>{"l1", "l1/l2", "outside.txt"}
                                                           : std::set<std::string>{"outside.txt"};
        EXPECT_EQ(outside, expected_outside) << "something was written outside the destination";
        EXPECT_EQ(test::read_file(m_sandbox / "outside.txt"), "player's own file");
    }

    CommandResult extract(const std::string& archive) {
        return extract_zip((s_archives->path() / (archive + ".zip")).string(), m_dest.string());
    }
    // Every file below the destination with its content; folders as "name/".
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> found;
        if (!fs::exists(m_dest)) return found;
        for (const auto& entry : fs::recursive_directory_iterator(m_dest)) {
            const auto relative = entry.path().lexically_relative(m_dest).generic_string();
            if (entry.is_directory()) {
                found[relative + "/"] = "";
            } else {
                found[relative] = test::read_file(entry.path());
            }
        }
        return found;
    }
    std::string dest() const { return m_dest.string(); }

    // Each archive from a fresh start: refused with its text, leaving exactly its files.
    void expect_refusals(const std::vector<Refusal>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.archive);
            fs::remove_all(m_dest);
            const auto result = extract(c.archive);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
            EXPECT_EQ(contents(), c.files);
        }
    }

    TempDir m_sandbox;
    fs::path m_dest;
    static inline TempDir* s_archives = nullptr;
};

TEST_F(HostileArchives, NamesThatLeaveTheDestinationAreRefusedAfterTheEntriesBefore) {
    const std::map<std::string, std::string> cases{
        {"slip_parent_slash", "../evil.txt"},
        {"slip_parent_backslash", "..\\evil.txt"},
        {"slip_nested_slash", "a/b/../../../evil.txt"},
        {"slip_nested_backslash", "a\\..\\..\\evil.txt"},
        {"slip_mixed_separators", "a/..\\../evil.txt"},
        {"slip_rooted_slash", "/tmp/evil.txt"},
        {"slip_rooted_backslash", "\\evil.txt"},
        {"slip_drive_relative", "C:evil.txt"},
        {"slip_drive_backslash", "C:\\evil.txt"},
        {"slip_drive_slash", "c:/evil.txt"},
        {"slip_unc_backslash", "\\\\server\\share\\evil.txt"},
        {"slip_unc_slash", "//server/share/evil.txt"},
        {"slip_device_verbatim", "\\\\?\\C:\\evil.txt"},
        {"slip_device_dot", "\\\\.\\C:\\evil.txt"},
        {"slip_verbatim_unc", "\\\\?\\UNC\\server\\share\\evil.txt"},
        // The stored name is harmless.txt; the Unicode path field renames it.
        {"slip_unicode_path", "../evil.txt"},
    };
    for (const auto& [archive, shown] : cases) {
        SCOPED_TRACE(archive);
        fs::remove_all(m_dest);
        const auto result = extract(archive);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "Entrada ZIP insegura detectada (índice 1): '" + shown + "'");
        EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"first.txt", "ok\n"}}));
    }
    EXPECT_FALSE(fs::exists(m_sandbox / "evil.txt"));
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
}

TEST_F(HostileArchives, NulInTheNameThatFormsThePathIsRefused) {
    // libzip shows the NUL as a blank; the refusal must still come, and the text shows the
    // reader's decoded name.
    // The comment cases hide the real end record behind the signature: the refusal may not depend
    // on which one a reader takes.
    for (const std::string archive : {"slip_nul_in_name", "slip_nul_in_unicode_path", "comment_holds_end_signature"}) {
        SCOPED_TRACE(archive);
        fs::remove_all(m_dest);
        const auto result = extract(archive);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with("Entrada ZIP insegura detectada (índice 1): '")) << result.error();
        EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"first.txt", "ok\n"}}));
    }
}

TEST_F(HostileArchives, ConfusingButContainedArchivesEndCleanly) {
    struct Case {
        std::string archive;
        std::map<std::string, std::string> files;
    };
    const std::vector<Case> cases{
        // A Unicode path made for another stored name is stale; the stored name counts.
        {"stale_unicode_path", {{"kept.txt", "kept\n"}}},
        // The later entry of the same name overwrites the earlier one.
        {"duplicate_names", {{"same.txt", "second\n"}}},
        // Two directory records sharing one local record each get the shared data.
        {"overlapping", {{"one.txt", "shared bytes\n"}, {"two.txt", "shared bytes\n"}}},
        // A link entry is an ordinary file holding its stored target text; nothing is followed.
        {"symlink_absolute", {{"abs", "/etc/passwd"}}},
        {"cp437_names", {{"café/", ""}, {"café/façade.txt", "cp437\n"}}},
        {"utf8_names", {{"café/", ""}, {"café/façade.txt", "utf8\n"}}},
        {"zip64", {{"big/", ""}, {"big/first.bin", std::string(70000, 'Z')}, {"second.txt", "second\n"}}},
        {"empty_archive", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::remove_all(m_dest);
        const auto result = extract(c.archive);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(result->is_null());
        EXPECT_EQ(contents(), c.files);
    }
    EXPECT_FALSE(fs::exists(m_dest)) << "an empty archive makes no destination";
}

TEST_F(HostileArchives, ClashingEntriesFailAtTheClash) {
    const std::vector<Refusal> cases{
        {"file_then_folder",
         "Falha ao criar diretório '" + dest() + "/thing/': File exists (os error 17)",
         {{"thing", "a file\n"}}},
        {"file_then_file_below",
         "Falha ao criar diretório pai '" + dest() + "/thing': File exists (os error 17)",
         {{"thing", "a file\n"}}},
        {"folder_then_file", "Falha ao criar '" + dest() + "/thing': Is a directory (os error 21)", {{"thing/", ""}}},
        // The link entry became a plain file, so the entry "through" it cannot be made.
        {"symlink_then_through",
         "Falha ao criar diretório pai '" + dest() + "/link': File exists (os error 17)",
         {{"link", "../../outside"}}},
    };
    expect_refusals(cases);
    EXPECT_FALSE(fs::exists(m_sandbox / "outside"));
}

TEST_F(HostileArchives, UnreadableEntriesFailWithTheReadersText) {
    const std::vector<Refusal> cases{
        {"method_bzip2", "Erro ao ler entrada ZIP [0]: unsupported Zip archive: Compression method not supported", {}},
        {"method_lzma", "Erro ao ler entrada ZIP [0]: unsupported Zip archive: Compression method not supported", {}},
        {"encrypted", "Erro ao ler entrada ZIP [0]: unsupported Zip archive: Password required to decrypt file", {}},
        // The check comes once the whole entry is read: the file stays, complete and wrong.
        {"crc_mismatch",
         "Falha ao gravar '" + dest() + "/bad.bin': Invalid checksum",
         {{"first.txt", "ok\n"}, {"bad.bin", std::string(5000, 'B')}}},
        {"crc_mismatch_deflate",
         "Falha ao gravar '" + dest() + "/bad.bin': Invalid checksum",
         {{"first.txt", "ok\n"}, {"bad.bin", std::string(5000, 'B')}}},
        // Deflated data that ends, its CRC-32 matching, before its recorded size is full.
        {"declared_larger_deflate",
         "Falha ao gravar '" + dest() + "/long.bin': invalid Zip archive: entry data shorter than its recorded size",
         {{"long.bin", std::string(100, 'L')}}},
        // Stored data cut to its recorded size no longer matches its CRC-32.
        {"declared_smaller_stored",
         "Falha ao gravar '" + dest() + "/short.bin': Invalid checksum",
         {{"short.bin", std::string(1000, 'S')}}},
        // Compressed data that inflates past its recorded size stops there: no more than the
        // recorded size reaches the disk, however much the stream would produce.
        {"declared_smaller_deflate",
         "Falha ao gravar '" + dest() + "/short.bin': invalid Zip archive: entry data longer than its recorded size",
         {{"short.bin", std::string(1000, 'D')}}},
        {"deflate_bomb",
         "Falha ao gravar '" + dest() + "/bomb.bin': invalid Zip archive: entry data longer than its recorded size",
         {{"bomb.bin", std::string(10, '\0')}}},
        // A decoy end record in the comment describes another directory than the real one: the two
        // readings disagree and the archive is refused before anything is written.
        {"comment_holds_decoy_end_record",
         "Arquivo ZIP inválido: invalid Zip archive: the central directory reads two ways (entry count)",
         {}},
    };
    expect_refusals(cases);
}

TEST_F(HostileArchives, FailureMetWhileLaterEntriesAreUnpackingLeavesNothingPastIt) {
    // The large entry's checksum fails only at its end, while the entries behind it are already
    // being unpacked on other threads; behind it, many small entries and a folder, a quicker
    // fault, or an unsafe name. The lowest failing index counts, as in one-by-one order, and
    // nothing of a later entry stays: no file, no folder, and the player's file that a later
    // entry would have replaced keeps what it held.
    const std::string error = "Falha ao gravar '" + dest() + "/late/slow.bin': Invalid checksum";
    const std::map<std::string, std::string> left{{"first.txt", "ok\n"}, {"late/", ""}, {"keep.txt", "old\n"}};
    for (const std::string archive :
         {"late_failure_behind_many", "late_failure_then_quicker_one", "late_failure_then_unsafe_name"}) {
        SCOPED_TRACE(archive);
        fs::remove_all(m_dest);
        fs::create_directories(m_dest);
        test::write_file(m_dest / "keep.txt", "old\n");
        const auto result = extract(archive);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), error);
        auto files = contents();
        EXPECT_EQ(files["late/slow.bin"].size(), std::size_t{6} << 20) << "the failing entry is written whole";
        files.erase("late/slow.bin");
        EXPECT_EQ(files, left);
    }
}

TEST_F(HostileArchives, DataRecordedLongerThanTheArchiveEndsInAReadFault) {
    // The stored entry claims 100000 bytes where 100 follow: the copy runs into the archive's own
    // directory and stops at the end of the file. What was copied stays, as with any failed copy.
    const auto result = extract("declared_larger_stored");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Falha ao gravar '" + dest() + "/long.bin': invalid Zip archive: Premature end of file");
    const auto files = contents();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files.at("long.bin").starts_with(std::string(100, 'L')));
    EXPECT_LT(files.at("long.bin").size(), fs::file_size(s_archives->path() / "declared_larger_stored.zip"));
}

}  // namespace
}  // namespace lunvar::install
