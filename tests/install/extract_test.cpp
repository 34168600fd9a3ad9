// extract_zip on real archives made by python3's zipfile and Info-ZIP's zip.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_app.hpp"
#include "install/commands.hpp"
#include "support/support.hpp"

namespace lunvar::install {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Unpacks prepared archives into a destination folder and checks the files, the exact error texts
// and the progress events. A script fills one archive folder for the whole suite, while each test
// gets its own empty parent folder. The destination inside it is not created by the fixture, so
// its absence shows that a refused archive wrote nothing, and a file beside it would show that an
// entry had escaped. Two tests build larger archives of their own, to check parallel unpacking and
// the byte counts.
class ExtractTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_archives = new TempDir;
        // The test data folder the run names (LUNVAR_TEST_DATA), wherever the test is run from.
        const auto script = test::data_dir() / "install" / "make_archives.py";
        // The script must end with status 0, since the archives that archive() names come from it.
        // The paths stand in single quotes so that blanks in them do not split the arguments.
        ASSERT_EQ(test::run_shell("python3 '" + script.string() + "' '" + s_archives->path().string() + "'"), 0);
    }
    static void TearDownTestSuite() { delete s_archives; }

    static std::string archive(const std::string& name) { return (s_archives->path() / name).string(); }
    // Uses the overload without an app, which has nowhere to send progress. The test of the events
    // calls the one that takes a handle.
    CommandResult extract(const std::string& name) { return extract_zip(archive(name), dest().string()); }
    // One level below m_dir on purpose: an entry such as "../evil.txt" would land in m_dir, where
    // a test can look for it and where the temporary folder still contains it.
    fs::path dest() const { return m_dir / "cliente"; }

    TempDir m_dir;
    static inline TempDir* s_archives = nullptr;
};

// Unpacking merges into an existing folder: files of the same name are replaced, others are left
// alone. Names with "." or ".." are accepted as long as they stay inside the destination.
TEST_F(ExtractTest, UnpacksFoldersFilesAndDotComponents) {
    fs::create_directories(dest());
    // Longer than the 8 bytes of "read me\n" that replace it, so a file that was not cut short
    // would keep part of the old text.
    test::write_file(dest() / "readme.txt", "an older, longer readme that must be overwritten");
    test::write_file(dest() / "keep.txt", "not in the archive");

    const auto result = extract("layout.zip");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->is_null());
    EXPECT_EQ(test::read_file(dest() / "readme.txt"), "read me\n");
    EXPECT_EQ(fs::file_size(dest() / "data" / "maps" / "a.bin"), 256u * 64u);
    EXPECT_TRUE(fs::is_directory(dest() / "data"));  // "data\" is a directory entry
    EXPECT_TRUE(fs::is_directory(dest() / "assets"));
    EXPECT_EQ(test::read_file(dest() / "b.txt"), "b\n");  // "a/../b.txt"
    EXPECT_EQ(test::read_file(dest() / "dot.txt"), "dot\n");
    EXPECT_EQ(test::read_file(dest() / "stored.bin"), std::string(5000, 'S'));
    EXPECT_EQ(test::read_file(dest() / "keep.txt"), "not in the archive");
    EXPECT_TRUE(fs::exists(archive("layout.zip"))) << "the archive stays";
}

// The three archives go into the same destination one after the other, and the contents are
// checked only after the last one.
TEST_F(ExtractTest, ReadsArchivesOfZipAndZip64) {
    for (const std::string name : {"mixed.zip", "zip64.zip", "unicode_rename.zip"}) {
        SCOPED_TRACE(name);
        const auto result = extract(name);
        ASSERT_TRUE(result.has_value()) << result.error();
    }
    EXPECT_EQ(test::read_file(dest() / "stored.txt").size(), 700u);
    EXPECT_EQ(test::read_file(dest() / "deflated.txt").size(), 9000u);
    std::string inner;
    for (int i = 0; i < 100; ++i) inner += "inner\n";
    EXPECT_EQ(test::read_file(dest() / "dir" / "inner.txt"), inner);
    // The Info-ZIP Unicode path names the file.
    EXPECT_EQ(test::read_file(dest() / "café" / "été.txt"), "renamed\n");
    EXPECT_FALSE(fs::exists(dest() / "harmless.txt"));
}

// Each archive has the offending entry at index 0. Going up is judged over the whole name:
// "a/../../evil.txt" goes one down and two up and so leaves, while the "a/../b.txt" of the layout
// test ends where it began. Backslash and drive forms are refused too, although a POSIX system
// would take those characters as part of an ordinary file name.
TEST_F(ExtractTest, RefusesNamesThatLeaveTheDestination) {
    struct Case {
        std::string archive;
        std::string shown;
    };
    for (const Case& c : {
             Case{"parent.zip", "../evil.txt"},
             Case{"parent_deep.zip", "a/../../evil.txt"},
             Case{"rooted_slash.zip", "/evil.txt"},
             Case{"rooted_backslash.zip", "\\evil.txt"},
             Case{"drive_relative.zip", "C:evil.txt"},
             Case{"drive_absolute.zip", "C:\\evil.txt"},
             Case{"unc.zip", "\\\\server\\share\\evil.txt"},
             Case{"verbatim.zip", "\\\\?\\C:\\evil.txt"},
             Case{"backslash_parent.zip", "..\\evil.txt"},
             Case{"nul.zip", "evil name.txt"},  // the reader shows the NUL as a blank
             Case{"unicode_path.zip", "../unicode-evil.txt"},
         }) {
        SCOPED_TRACE(c.archive);
        const auto result = extract(c.archive);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "Entrada ZIP insegura detectada (índice 0): '" + c.shown + "'");
        // The name must be checked before the destination folder is created. The rounds share that
        // folder, so anything written by one would also fail the rounds after it.
        EXPECT_FALSE(fs::exists(dest())) << "a refused entry writes nothing";
    }
    // m_dir is where the entries with a single step up would have ended, so these checks look past
    // the destination itself.
    EXPECT_FALSE(fs::exists(m_dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "unicode-evil.txt"));
}

// A refusal undoes nothing. Entries 0 to 4 must be on disk when the error for index 5 is returned,
// even though unpacking uses several threads.
TEST_F(ExtractTest, EntriesBeforeAnUnsafeOneStay) {
    const auto result = extract("unsafe_at_5.zip");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Entrada ZIP insegura detectada (índice 5): '../evil.txt'");
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(fs::exists(dest() / ("f" + std::to_string(i) + ".txt")));
    EXPECT_FALSE(fs::exists(m_dir / "evil.txt"));
}

// An unreadable entry is refused when it is opened, before any folder is made. Both unsupported
// methods give the same text; encryption has its own.
TEST_F(ExtractTest, RefusesMethodsAndEncryptionItCannotRead) {
    struct Case {
        std::string archive;
        std::string error;
    };
    for (const Case& c : {
             Case{"bzip2.zip",
                  "Erro ao ler entrada ZIP [0]: unsupported Zip archive: Compression method not supported"},
             Case{"lzma.zip", "Erro ao ler entrada ZIP [0]: unsupported Zip archive: Compression method not supported"},
             Case{"encrypted.zip",
                  "Erro ao ler entrada ZIP [0]: unsupported Zip archive: Password required to decrypt file"},
         }) {
        SCOPED_TRACE(c.archive);
        const auto result = extract(c.archive);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_FALSE(fs::exists(dest()));
    }
}

// Damage inside the data shows only while it is being unpacked, so the error names the output file
// and not the entry's index.
TEST_F(ExtractTest, DamagedDataFailsAtTheWriteWithWhatWasRead) {
    const auto crc = extract("bad_crc.zip");
    ASSERT_FALSE(crc.has_value());
    EXPECT_EQ(crc.error(), "Falha ao gravar '" + (dest() / "crc.txt").string() + "': Invalid checksum");
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += "checksummed data\n";
    // The checksum can be compared only after the last byte, and by then the 10 * 17 = 170 bytes
    // are already written.
    EXPECT_EQ(test::read_file(dest() / "crc.txt"), expected) << "the file stays, complete but wrong";

    const auto deflate = extract("bad_deflate.zip");
    ASSERT_FALSE(deflate.has_value());
    EXPECT_EQ(deflate.error(), "Falha ao gravar '" + (dest() / "bad.bin").string() + "': corrupt deflate stream");
}

TEST_F(ExtractTest, ArchivesThatCannotBeOpenedOrRead) {
    // Calls extract_zip directly, because archive() would point into the shared folder and not
    // into this test's own.
    const auto missing = extract_zip((m_dir / "nope.zip").string(), dest().string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "Não foi possível abrir '" + (m_dir / "nope.zip").string() + "': No such file or directory (os error 2)");

    for (const std::string name : {"not_a_zip.zip", "empty_file.zip"}) {
        SCOPED_TRACE(name);
        const auto result = extract(name);
        ASSERT_FALSE(result.has_value());
        // Only the beginning is compared; the reason that follows it is left open, and is printed
        // if the check fails.
        EXPECT_TRUE(result.error().starts_with("Arquivo ZIP inválido: invalid Zip archive: ")) << result.error();
    }
    EXPECT_FALSE(fs::exists(dest()));

    // An archive without entries is valid and counts as success, unlike the empty file above,
    // which is no archive at all.
    ASSERT_TRUE(extract("no_entries.zip").has_value());
    EXPECT_FALSE(fs::exists(dest())) << "no entry, no destination folder";
}

// Two opposite conflicts between the archive and what is already on disk. Neither obstacle is
// removed to make room: the call stops and names the path it could not create.
TEST_F(ExtractTest, FileSystemFaultsNameTheTarget) {
    // A file where a folder of the archive must go.
    fs::create_directories(dest());
    test::write_file(dest() / "data", "a file, not a folder");
    const auto parent = extract("layout.zip");
    ASSERT_FALSE(parent.has_value());
    // The folder "maps" is reported, not the file meant to go into it, because parent folders are
    // made before the file is opened.
    EXPECT_EQ(parent.error(), "Falha ao criar diretório pai '" + (dest() / "data" / "maps").string() +
                                  "': Not a directory (os error 20)");

    // A folder where a file of the archive must go.
    fs::remove(dest() / "data");
    fs::remove(dest() / "readme.txt");  // written by the first run, before its fault
    // The folder can be created only because the file of that name has just been removed;
    // create_directories does not replace a file.
    fs::create_directories(dest() / "readme.txt");
    const auto file = extract("layout.zip");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), "Falha ao criar '" + (dest() / "readme.txt").string() + "': Is a directory (os error 21)");
}

TEST_F(ExtractTest, ManyEntriesUnpackedAtOnceEachGetTheirOwnData) {
    // Entries are inflated on several threads at once: each file must still hold its own entry's
    // bytes, whatever the mix of sizes, methods and folders. The archive itself is the reference.
    const auto many = m_dir / "many.zip";
    // Seeding the generator with the entry's number gives reproducible data of its own to each
    // entry. Entry 8, for example, is d1/e2/f8.bin, stored because 8 % 4 is 0, with 8 % 3 = 2
    // copies of "tail" at the end.
    const std::string make =
        "import zipfile, random, sys\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "for i in range(300):\n"
        "    r = random.Random(i)\n"
        "    data = r.randbytes(r.choice([0, 1, 100, 5000, 70000, 300000])) + b'tail' * (i % 3)\n"
        "    method = zipfile.ZIP_STORED if i % 4 == 0 else zipfile.ZIP_DEFLATED\n"
        "    z.writestr('d%d/e%d/f%d.bin' % (i % 7, i % 3, i), data, compress_type=method)\n"
        "z.close()\n";
    // Python's own reader supplies the expected bytes, so a fault in extract_zip cannot hide in
    // both sides. A missing file raises an exception, which also gives a status other than 0.
    const std::string check =
        "import zipfile, sys, os\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "bad = [i.filename for i in z.infolist() "
        "if open(os.path.join(sys.argv[2], i.filename), 'rb').read() != z.read(i)]\n"
        "sys.exit(1 if bad else 0)\n";
    // The script contains single quotes of its own and therefore goes through shell_quote, while
    // the path is simply put between quotes.
    ASSERT_EQ(test::run_shell("python3 -c " + test::shell_quote(make) + " '" + many.string() + "'"), 0);
    const auto result = extract_zip(many.string(), dest().string());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(test::run_shell("python3 -c " + test::shell_quote(check) + " '" + many.string() + "' '" +
                              dest().string() + "'"),
              0);
}

// The count is of unpacked bytes. Random data hardly shrinks and a run of 'x' shrinks greatly, so
// progress measured in compressed bytes would not arrive at this total.
TEST_F(ExtractTest, ReportsTheBytesWrittenUpToTheWhole) {
    // Several MiB in a few entries (one of them empty, one a folder), so that the unpacking takes
    // many writes; the sizes sum to the total.
    const auto big = m_dir / "big.zip";
    ASSERT_EQ(test::run_shell("python3 -c \"import zipfile, random; r = random.Random(5); "
                              "z = zipfile.ZipFile('" +
                              big.string() +
                              "', 'w', zipfile.ZIP_DEFLATED); "
                              "z.writestr('data/', b''); z.writestr('data/empty', b''); "
                              "z.writestr('data/a.bin', r.randbytes(3 << 20)); "
                              "z.writestr('data/b.bin', b'x' * (5 << 20) + b'y' * 7); z.close()\""),
              0);
    // 3145728 + 5242880 + 7 = 8388615. The folder and the empty file add nothing.
    const std::uint64_t whole = (3u << 20) + (5u << 20) + 7;
    struct Case {
        std::string archive;
        std::uint64_t total;
    };
    for (const Case& c : {Case{big.string(), whole}, Case{archive("no_entries.zip"), 0}}) {
        SCOPED_TRACE(c.archive);
        // A new app for each archive, so that the first and last events belong to this call alone.
        test::FakeApp app;
        const auto result = extract_zip(app.handle, c.archive, dest().string());
        ASSERT_TRUE(result.has_value()) << result.error();
        const auto& events = app.events.events;
        ASSERT_FALSE(events.empty());
        std::uint64_t previous = 0;
        for (const auto& e : events) {
            EXPECT_EQ(e.name, "game-extract-progress");
            std::vector<std::string> keys;
            for (const auto& [key, value] : e.payload.items()) keys.push_back(key);
            // The order counts as well: sorted by name, "percent" would come first, so the payload
            // has to keep the order in which its keys were added.
            EXPECT_EQ(keys, (std::vector<std::string>{"written", "total", "percent"}));
            EXPECT_EQ(e.payload["total"], c.total);
            const auto written = e.payload["written"].get<std::uint64_t>();
            // Equal counts are allowed here, unlike in the download test, since the opening notice
            // reports 0 and an empty archive never gets beyond it.
            EXPECT_GE(written, previous);
            previous = written;
        }
        EXPECT_EQ(events.front().payload["written"], 0u);
        EXPECT_EQ(previous, c.total) << "the last notice is the whole";
        if (c.total > 0) {
            EXPECT_EQ(events.back().payload.dump(), R"({"written":8388615,"total":8388615,"percent":100.0})");
        } else {
            // With a total of 0 the opening notice is already the final one. A share of nothing
            // has no value, so percent is null and not 0 or 100.
            EXPECT_EQ(events.size(), 1u);
            EXPECT_TRUE(events.back().payload["percent"].is_null());
        }
    }
}

}  // namespace
}  // namespace lunvar::install
