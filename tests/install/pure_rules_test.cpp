// The pure rules under the commands: safe entry names, target paths, the progress payload,
// the block writer's fault reporting, and the path forms the file layer
// hands the system.
#include <gtest/gtest.h>

#include "install/block_writer.hpp"
#include "install/progress.hpp"
#include "install/safe_name.hpp"
#include "platform/files.hpp"

namespace lunvar::install {
namespace {

// A name may contain ".." as long as it never climbs above its start: "a/../b" goes down one level
// and back, while "a/../../x" ends one level above and is refused. Both slashes separate parts,
// and a leading slash or a drive prefix is refused even without the Windows option.
TEST(SafeEntryName, FollowsTheFourRulesOnEverySystem) {
    struct Case {
        std::string name;
        bool safe;
    };
    // The name with a NUL is built with an explicit length of 3; from the bare literal the string
    // would end at "a" and the case would test a harmless name.
    for (const Case& c : {
             Case{"a/../b", true},
             Case{"./x", true},
             Case{"data/maps/a.bin", true},
             Case{"data\\", true},
             Case{"a//b", true},
             Case{"a/./../b/..", true},
             Case{"..a", true},
             Case{"a..", true},
             Case{"../x", false},
             Case{"a/../../x", false},
             Case{"/x", false},
             Case{"\\x", false},
             Case{"C:x", false},
             Case{"C:\\x", false},
             Case{"z:", false},
             Case{"\\\\server\\share\\x", false},
             Case{"\\\\?\\C:\\x", false},
             Case{"\\\\.\\PhysicalDrive0", false},
             Case{"..", false},
             Case{"a\\..\\..\\x", false},
             Case{std::string("a\0b", 3), false},
             Case{"", true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_safe_entry_name(c.name, {}), c.safe);
    }
}

// Device names count in any folder of the path and are compared up to the first dot, without
// trailing blanks: "AUX .dat" is AUX and "con /x" has the folder CON. The port number is exactly
// one digit, where the superscripts 1 to 3 also count, so COM10 and a superscript 4 pass.
TEST(SafeEntryName, OnWindowsAlsoRefusesNamesThatLandElsewhere) {
    struct Case {
        std::string name;
        bool safe;
    };
    for (const Case& c : {
             Case{"CON", false},
             Case{"data/aux.txt", false},
             Case{"nul", false},
             Case{"Com1.log", false},
             Case{"LPT9", false},
             Case{"prn.tar.gz", false},
             Case{"data/name.", false},
             Case{"name ", false},
             Case{"file.txt:stream", false},
             Case{"con /x", false},
             // Every device name, in any case, with any extension and with trailing dots or blanks.
             Case{"COM0", false},
             Case{"lpt0.txt", false},
             Case{"COM\u00b9", false},
             Case{"data/LPT\u00b2.txt", false},
             Case{"com\u00b3 .log", false},
             Case{"CONIN$", false},
             Case{"conout$.txt", false},
             Case{"Conin$ ", false},
             Case{"CON..", false},
             Case{"nul. ", false},
             Case{"AUX .dat", false},
             Case{"COM10", true},
             Case{"COM\u00b9\u00b9", true},
             Case{"COM\u2074", true},
             Case{"CONIN", true},
             Case{"conout$x", true},
             Case{"console.txt", true},
             Case{"LPT", true},
             Case{"a/./b", true},
             Case{"a/../b", true},
             Case{"data/maps/a.bin", true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_safe_entry_name(c.name, {.windows = true}), c.safe);
        // Keeps the refusals above tied to the option: a name that also broke a general rule would
        // fail here and would prove nothing about the Windows rules.
        if (!c.safe) {
            EXPECT_TRUE(is_safe_entry_name(c.name, {.windows = false})) << "only Windows refuses it";
        }
    }
}

TEST(EntryTarget, JoinsWithOneSeparatorAndKeepsTheName) {
    struct Case {
        std::string dest, name;
        char separator;
        std::string target, parent;
    };
    // With '\\' as separator the slashes inside the name stay, but with '/' its backslashes are
    // turned into slashes. A separator already ending the destination is not doubled, and an empty
    // destination adds none, so "x.txt" does not become the rooted "/x.txt".
    for (const Case& c : {
             Case{"C:\\g\\cliente", "data/a.bin", '\\', "C:\\g\\cliente\\data/a.bin", "C:\\g\\cliente\\data"},
             Case{"C:\\g\\cliente\\", "a.bin", '\\', "C:\\g\\cliente\\a.bin", "C:\\g\\cliente"},
             Case{"/g/cliente", "data\\maps\\a.bin", '/', "/g/cliente/data/maps/a.bin", "/g/cliente/data/maps"},
             Case{"/g/cliente/", "a/../b.txt", '/', "/g/cliente/a/../b.txt", "/g/cliente/a/.."},
             Case{"", "x.txt", '/', "x.txt", ""},
         }) {
        SCOPED_TRACE(c.name);
        const auto target = entry_target(c.dest, c.name, c.separator);
        EXPECT_EQ(target, c.target);
        // The parent is cut at the last separator of either kind: the first case joins with '\\'
        // yet is cut at the '/' before "a.bin". ".." is not resolved, so "/g/cliente/a/.." stays
        // as it is.
        EXPECT_EQ(parent_of_target(target), c.parent);
    }
    EXPECT_TRUE(is_directory_entry("data/"));
    EXPECT_TRUE(is_directory_entry("data\\"));
    EXPECT_FALSE(is_directory_entry("data"));
}

TEST(DownloadProgress, ComputesPercentInSinglePrecision) {
    struct Case {
        std::uint64_t downloaded;
        std::optional<std::uint64_t> total;
        std::string text;
    };
    // One third as a 32-bit float, times 100, prints as 33.333336, where double precision would
    // give 33.33333333333333 or similar. An unknown or zero total gives null instead of a
    // division, and a download beyond its total is not capped: 7 of 3 is 233.33333.
    for (const Case& c : {
             Case{1, 3, R"({"downloaded":1,"total":3,"percent":33.333336})"},
             Case{3, 3, R"({"downloaded":3,"total":3,"percent":100.0})"},
             Case{1048576, 2097152, R"({"downloaded":1048576,"total":2097152,"percent":50.0})"},
             Case{1, 1073741824, R"({"downloaded":1,"total":1073741824,"percent":9.313226e-8})"},
             Case{16384, 1073741824, R"({"downloaded":16384,"total":1073741824,"percent":0.0015258789})"},
             Case{5, 0, R"({"downloaded":5,"total":0,"percent":null})"},
             Case{5, std::nullopt, R"({"downloaded":5,"total":null,"percent":null})"},
             Case{7, 3, R"({"downloaded":7,"total":3,"percent":233.33333})"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(progress_payload_text(c.downloaded, c.total), c.text);
        const auto payload = progress_payload(c.downloaded, c.total);
        const auto percent = progress_percent(c.downloaded, c.total);
        if (percent) {
            // The payload holds a double, so it is narrowed before comparing. It need not equal
            // the widened float, which would print extra digits; it only has to round back to the
            // same 32-bit value.
            EXPECT_EQ(static_cast<float>(payload["percent"].get<double>()), *percent);
        } else {
            EXPECT_TRUE(payload["percent"].is_null());
        }
    }
    // A JSON writer prints the carried double with the same digits as the 32-bit text.
    EXPECT_EQ(progress_payload(1, 3)["percent"].dump(), "33.333336");
    EXPECT_EQ(progress_payload(3, 3)["percent"].dump(), "100.0");
}

TEST(ExtractProgress, PacesNoticesAndAlwaysSendsTheWhole) {
    using namespace std::chrono_literals;
    // Time is passed in, so the steps run without sleeping. With 16 ms between notices, 5 ms and
    // 15 ms are dropped and 16 ms is sent. The whole is not dropped for coming early: at 45 ms,
    // after a notice at 40 ms, it waits 11 ms until 56 ms. Once sent, it is not repeated at 70 ms.
    ProgressPacer pacer(16ms);
    const ProgressPacer::Clock::time_point t0{};
    struct Step {
        std::chrono::milliseconds at;
        std::uint64_t done;
        std::optional<std::chrono::milliseconds> wait;  // none: dropped
    };
    // Each notice that is sent goes out at `at` plus its wait.
    for (const Step& s :
         {Step{0ms, 0, 0ms}, Step{5ms, 10, std::nullopt}, Step{15ms, 20, std::nullopt}, Step{16ms, 30, 0ms},
          Step{40ms, 40, 0ms}, Step{45ms, 100, 11ms}, Step{70ms, 100, std::nullopt}}) {
        SCOPED_TRACE(s.at.count());
        const auto now = t0 + s.at;
        const auto wait = pacer.decide(s.done, 100, now);
        ASSERT_EQ(wait.has_value(), s.wait.has_value());
        if (!wait) continue;
        EXPECT_EQ(*wait, *s.wait);
        // The pacer is told when the notice goes out, not when it was decided, and dropped steps
        // are not reported to it, so they do not push the next notice back.
        pacer.sent(s.done, 100, now + *wait);
    }
    EXPECT_EQ(extract_payload(1, 3).dump(), R"({"written":1,"total":3,"percent":33.333336})");
    EXPECT_EQ(extract_payload(0, 0).dump(), R"({"written":0,"total":0,"percent":null})");
}

TEST(BlockWriter, ReportsAWriteFaultAtTheWriteThatMeetsItOrTheFlushAndKeepsReportingIt) {
    // /dev/full refuses every write with "No space left on device".
    const std::string full = "No space left on device (os error 28)";
    auto first = platform::File::create_for_write("/dev/full");
    ASSERT_TRUE(first.has_value()) << first.error();
    BlockWriter writer(std::move(*first));
    ASSERT_TRUE(writer.write(std::vector<std::uint8_t>(100, 1)).has_value()) << "a small piece is only gathered";
    // A full buffer's worth on top of the 100 bytes already gathered cannot fit, so this write has
    // to reach the device and meets the fault.
    const std::vector<std::uint8_t> piece(BlockWriter::kBufferSize, 0x55);
    const auto filled = writer.write(piece);
    ASSERT_FALSE(filled.has_value());
    EXPECT_EQ(filled.error(), full);
    // One byte would normally just be gathered; it fails because the writer keeps the earlier
    // error and returns the same text.
    const auto later = writer.write(std::vector<std::uint8_t>(1, 1));
    ASSERT_FALSE(later.has_value()) << "a failed file takes nothing more";
    EXPECT_EQ(later.error(), full);
    ASSERT_FALSE(writer.flush().has_value());

    // A file smaller than the buffer never reaches the device during write, so its fault shows
    // only at flush. A caller that skipped the flush result would take the file as written.
    auto second = platform::File::create_for_write("/dev/full");
    ASSERT_TRUE(second.has_value());
    BlockWriter small(std::move(*second));
    ASSERT_TRUE(small.write(std::vector<std::uint8_t>(100, 1)).has_value());
    const auto flushed = small.flush();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error(), full);
}

TEST(PathForms, TheVerbatimFormOfLongWindowsPaths) {
    struct Case {
        std::wstring path;
        std::wstring verbatim;
    };
    for (const Case& c : {
             Case{L"C:\\Users\\a\\cliente\\data.bin", L"\\\\?\\C:\\Users\\a\\cliente\\data.bin"},
             Case{L"c:/Users/a/cliente", L"\\\\?\\c:\\Users\\a\\cliente"},
             Case{L"C:\\a\\.\\b\\..\\c\\\\d\\", L"\\\\?\\C:\\a\\c\\d"},
             Case{L"C:\\..\\..\\x", L"\\\\?\\C:\\x"},
             Case{L"C:\\", L"\\\\?\\C:\\"},
             Case{L"\\\\server\\share\\dir\\..\\f.txt", L"\\\\?\\UNC\\server\\share\\f.txt"},
             Case{L"//server/share/a/./b", L"\\\\?\\UNC\\server\\share\\a\\b"},
             Case{L"\\\\server\\share\\..\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
             // Already verbatim, a device path, and what is not absolute stay as they are.
             Case{L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
             Case{L"\\\\?\\UNC\\s\\sh\\x", L"\\\\?\\UNC\\s\\sh\\x"},
             Case{L"\\\\.\\COM1", L"\\\\.\\COM1"},
             Case{L"cliente\\data.bin", L"cliente\\data.bin"},
             Case{L"..\\x", L"..\\x"},
             Case{L"C:relative", L"C:relative"},
             Case{L"\\rooted\\x", L"\\rooted\\x"},
             Case{L"\\\\server", L"\\\\server"},
             Case{L"", L""},
         }) {
        // Narrowing each wide character is enough for the failure message, as the paths in the
        // table are plain ASCII.
        EXPECT_EQ(platform::verbatim_form(c.path), c.verbatim) << std::string(c.path.begin(), c.path.end());
    }
}

TEST(PathForms, TheRemovalFormEndsInTheNameItself) {
    struct Case {
        std::string path;
        std::string named;
    };
    // A trailing slash or "." makes the system follow a link to its folder, so both are dropped
    // until the path ends in the entry's own name. "/" has no such name and stays, and an empty
    // path stays empty rather than turning into ".".
    for (const Case& c : {
             Case{"/a/game", "/a/game"},
             Case{"/a/game/", "/a/game"},
             Case{"/a/game//", "/a/game"},
             Case{"/a/game/.", "/a/game"},
             Case{"/a/game/./", "/a/game"},
             Case{"/a/x/../game", "/a/game"},
             Case{"game/", "game"},
             Case{"/", "/"},
             Case{"", ""},
         }) {
        EXPECT_EQ(platform::removal_form(c.path).string(), c.named) << c.path;
    }
}

}  // namespace
}  // namespace lunvar::install
