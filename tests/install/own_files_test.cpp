// The files the host keeps for itself (a download's ".part" and record, the temporary file of an
// atomic write, the installer's download): whatever was planted at their names beforehand is
// removed as a leftover or refused, never written through, and no open waits for a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/files.hpp"
#include "support/support.hpp"

namespace lunvar::platform {
namespace {

namespace fs = std::filesystem;

// One obstacle at a name the host is about to use. `plant` needs `at` to be free; `victim` is the
// outside file whose bytes must survive, and kinds that lead nowhere ignore it.
struct Planted {
    std::string name;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
    bool folder;  // a folder at the name: refused, never removed
};

// The folder link leads to the victim's parent, and the dangling one to a sibling name that does
// not exist, so creating through it would make a new outside file. The hard link is a regular file
// by type and shows only in its link count.
std::vector<Planted> planted_kinds() {
    return {
        {"link to an outside file", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }, false},
        {"link to an outside folder",
         [](const fs::path& at, const fs::path& v) { fs::create_directory_symlink(v.parent_path(), at); }, false},
        {"dangling link", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v.string() + "-gone", at); },
         false},
        {"second name of an outside file", [](const fs::path& at, const fs::path& v) { fs::create_hard_link(v, at); },
         false},
        {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, true},
    };
}

// The victim lies in a second temporary directory and is written once per test, so the kinds in a
// loop share it and damage done by one stays visible to later checks.
class OwnFiles : public ::testing::Test {
protected:
    void SetUp() override { test::write_file(victim(), "outside bytes"); }
    fs::path victim() const { return m_outside / "victim"; }
    void expect_victim_untouched() { EXPECT_EQ(test::read_file(victim()), "outside bytes"); }
    test::TempDir m_dir;
    test::TempDir m_outside;
};

TEST_F(OwnFiles, CreatingReplacesWhatWasPlantedAndNeverWritesThroughIt) {
    for (const auto& kind : planted_kinds()) {
        SCOPED_TRACE(kind.name);
        const fs::path at = m_dir / "game.zip.part";
        // Planting needs a free name, and the previous round leaves a file here. remove_all takes
        // a link itself, not its target, so clearing does not touch the victim.
        fs::remove_all(at);
        kind.plant(at, victim());
        auto file = File::create_own(at);
        if (kind.folder) {
            ASSERT_FALSE(file.has_value());
            EXPECT_EQ(file.error(), "Is a directory (os error 21)");
            continue;
        }
        ASSERT_TRUE(file.has_value()) << file.error();
        const std::string bytes = "own bytes";
        ASSERT_TRUE(file->write_all({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
        ASSERT_TRUE(file->close());
        // symlink_status looks at the name without following it, so a link left in place fails
        // here even when it leads to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        EXPECT_EQ(test::read_file(at), bytes);
        expect_victim_untouched();
        EXPECT_EQ(fs::hard_link_count(victim()), 1u) << "the planted name is gone, the outside file stays";
    }
}

TEST_F(OwnFiles, ContinuingRefusesAnythingButARegularFileWithOneName) {
    for (const auto& kind : planted_kinds()) {
        SCOPED_TRACE(kind.name);
        const fs::path at = m_dir / "game.zip.part";
        fs::remove_all(at);
        kind.plant(at, victim());
        auto file = File::open_own(at);
        EXPECT_FALSE(file.has_value());
        expect_victim_untouched();
    }
    const fs::path mine = m_dir / "mine.part";
    test::write_file(mine, "earlier ");
    auto file = File::open_own(mine);
    ASSERT_TRUE(file.has_value()) << file.error();
    // Seven of the eight bytes are read from offset 0 first, so the write below also shows that
    // such a read does not move where new bytes land.
    std::uint8_t first[7];
    ASSERT_EQ(file->read_at(0, first), 7u);
    const std::string more = "and later";
    ASSERT_TRUE(file->write_all({reinterpret_cast<const std::uint8_t*>(more.data()), more.size()}));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(test::read_file(mine), "earlier and later") << "writes land at the end";
}

TEST_F(OwnFiles, AtomicWritesNeverWriteThroughTheirTemporaryName) {
    for (const auto& kind : planted_kinds()) {
        SCOPED_TRACE(kind.name);
        const fs::path target = m_dir / "version.json";
        const fs::path temp = m_dir / "version.json.tmp";
        fs::remove_all(temp);
        kind.plant(temp, victim());
        const auto written = write_file_atomically(target, "{\"v\":1}");
        expect_victim_untouched();
        if (kind.folder) {
            ASSERT_FALSE(written.has_value());
            continue;
        }
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(test::read_file(target), "{\"v\":1}");
        // A check that follows links would report a leftover dangling link as absent;
        // symlink_status sees the link itself.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    }
}

TEST_F(OwnFiles, ReadingAFifoNeverWaitsForItsWriter) {
    const fs::path fifo = m_dir / "version.json";
    // Nothing opens the other end, so an open that waited would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(read_whole_file(fifo).has_value());
    EXPECT_FALSE(File::create_for_write(fifo).has_value()) << "no reader: refused at once";
}

}  // namespace
}  // namespace lunvar::platform
