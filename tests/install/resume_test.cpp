// Continuing an unfinished download against a real HTTPS peer that serves byte ranges: what the
// next call asks for, what it does with each kind of answer, and what is left on disk after each.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>

#include "fake_app.hpp"
#include "install/commands.hpp"
#include "install/resume.hpp"
#include "install/sha256.hpp"
#include "net/http_client.hpp"
#include "support/https_server.hpp"
#include "support/support.hpp"

namespace lunvar::install {
namespace {

namespace fs = std::filesystem;
using test::FakeApp;
using test::TempDir;

// The archive has 3 * 1024 * 1024 + 321 = 3146049 bytes, so a break at this offset leaves 2097473
// bytes for the next call.
constexpr std::uint64_t kCut = 1048576;

// Produces repeatable bytes: the same seed gives the same string, and another seed gives a
// different file of equal length.
std::string pattern(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on each
        // platform. With seed 7 the first step gives 7 * 1664525 + 1013904223 = 1025555898.
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. For 1025555898 it is 61, the character '='.
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

std::string sha_of(const std::string& bytes) {
    Sha256 sha;
    // The length is passed explicitly, since the generated bytes can include zeros.
    sha.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return sha.hex_digest();
}

// Holds one HTTPS server and two folders: m_served is what the server hands out, m_dir is where
// the download works. Keeping them apart lets left_on_disk show just what the download left. The
// usual course is break_off, then a change to the server or the disk, then a second download whose
// requests are read from range_log.
class ResumeTest : public ::testing::Test {
public:  // the planting steps of the tables reach in
    void SetUp() override {
        m_archive = pattern(3 * 1024 * 1024 + 321, 7);
        test::write_file(m_served / "game.zip", m_archive);
        m_server = std::make_unique<test::HttpsTestServer>(m_served.path());
    }

    // The log grows through the whole test, so the tests note its size before a call and look at
    // the difference. Fetching the log adds no entry of its own. A header the request did not
    // carry appears as null.
    Json range_log() { return Json::parse(m_server->get("/range-log")); }

    // The destination stays the same, so a second call meets whatever the first one left beside
    // it.
    CommandResult download(const std::string& route, const std::string& expected) {
        return download_game_update(m_app.handle, m_server->url(route), dest().string(), expected);
    }
    fs::path dest() const { return m_dir / "game.zip"; }
    // This must match the name the downloader derives from the destination. The record adds
    // ".json" to it, and the record's temporary file adds ".json.tmp".
    fs::path part() const { return m_dir / "game.zip.part"; }
    std::vector<std::string> left_on_disk() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir.path())) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order. Sorting lets the tests compare the whole list,
        // which also catches stray files they did not think of.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A first call whose body breaks off after kCut bytes.
    void break_off(const std::string& route, const std::string& expected) {
        // Arming affects one answer. The tests rely on this when the following request is served
        // normally without anything being switched off.
        m_server->get("/arm?cut=" + std::to_string(kCut));
        const auto first = download(route, expected);
        // ASSERT macros need a function returning void, and a failure here leaves only this
        // helper, not the test that called it.
        ASSERT_FALSE(first.has_value());
        ASSERT_EQ(first.error(),
                  "Erro ao receber chunk (offset " + std::to_string(kCut) + "): error decoding response body");
        ASSERT_TRUE(fs::exists(m_dir / "game.zip.part.json")) << "the server sends ranges: the record stays";
        // The unfinished file must be exactly the first kCut bytes, because the next request takes
        // its offset from what is already there.
        ASSERT_EQ(test::read_file(part()), m_archive.substr(0, kCut));
        // The events of the broken call are dropped, so events.front() in a test belongs to the
        // second call.
        m_app.events.events.clear();
    }

    TempDir m_served;
    TempDir m_dir;
    FakeApp m_app;
    std::string m_archive;
    // Declared last and therefore destroyed first, so the server stops before the folder it serves
    // goes away.
    std::unique_ptr<test::HttpsTestServer> m_server;
};

TEST_F(ResumeTest, NextCallAsksForTheRestAndCountsTheBytesAlreadyThere) {
    // The two routes serve the same bytes but differ in the validator sent with them: an entity
    // tag on the first, a date on the second.
    for (const std::string route : {"/ranged/game.zip", "/ranged-dated/game.zip"}) {
        SCOPED_TRACE(route);
        break_off(route, sha_of(m_archive));
        const auto result = download(route, sha_of(m_archive));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(test::read_file(dest()), m_archive);
        EXPECT_EQ(left_on_disk(), std::vector<std::string>{"game.zip"});

        const auto log = range_log();
        // The log holds the requests of earlier passes too, so this is a lower bound; back() is
        // the request that continues the file.
        ASSERT_GE(log.size(), 2u);
        const auto& asked = log.back();
        // The offset equals the number of bytes held: with bytes 0 to 1048575 on disk, the request
        // is "bytes=1048576-", open at the end.
        EXPECT_EQ(asked["range"], "bytes=" + std::to_string(kCut) + "-");
        // The strong ETag where there is one, else the date.
        EXPECT_EQ(asked["if_range"].get<std::string>().front() == '"', route == "/ranged/game.zip") << asked.dump();

        const auto& events = m_app.events.events;
        ASSERT_FALSE(events.empty());
        // The very first event already counts the bytes on disk, so a progress bar does not fall
        // back to zero.
        EXPECT_GT(events.front().payload["downloaded"].get<std::uint64_t>(), kCut);
        // The total is the size of the whole file, 3146049, not the 2097473 bytes still to come in
        // this answer.
        for (const auto& e : events) EXPECT_EQ(e.payload["total"], m_archive.size());
        EXPECT_EQ(events.back().payload["downloaded"], m_archive.size());
        EXPECT_EQ(events.back().payload["percent"], 100.0);
        // The second route must produce the archive itself and not find the one left by the first.
        fs::remove(dest());
    }
}

TEST_F(ResumeTest, WeakEntityTagLeavesNothingToContinueWith) {
    // Beside a weak tag a date is no valid If-Range, and the tag itself is none either: the broken
    // call keeps no record, and the next one asks for the whole file without a condition.
    m_server->get("/arm?cut=" + std::to_string(kCut));
    // break_off cannot be used here, because it insists that the record stays after the broken
    // call.
    ASSERT_FALSE(download("/ranged-weak/game.zip", sha_of(m_archive)).has_value());
    EXPECT_FALSE(fs::exists(m_dir / "game.zip.part.json"));
    // Counted after the broken call, so the difference below covers only the second one.
    const auto before = range_log().size();
    const auto result = download("/ranged-weak/game.zip", sha_of(m_archive));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(test::read_file(dest()), m_archive);
    const auto log = range_log();
    ASSERT_EQ(log.size() - before, 1u) << log.dump();
    EXPECT_TRUE(log.back()["range"].is_null()) << log.dump();
    EXPECT_TRUE(log.back()["if_range"].is_null()) << log.dump();
}

TEST_F(ResumeTest, AnswerThatDoesNotContinueTheFileStartsItOver) {
    struct Case {
        std::string name;
        std::string arm;         // how the peer answers the request for the rest
        bool change_file;        // the server's file changes between the two calls
        std::size_t requests;    // requests of the second call
        std::string last_range;  // the Range of the second call's last request ("" none)
    };
    // The first request of the second call has this Range in all four cases. They differ only in
    // how the server answers it.
    const std::string rest = "bytes=" + std::to_string(kCut) + "-";
    for (const Case& c : {
             Case{"server ignores ranges: 200 in full", "ignore_range=1", false, 1, rest},
             Case{"file changed: If-Range answered in full", "", true, 1, rest},
             Case{"206 that starts elsewhere: refused, asked again", "shift=7", false, 2, ""},
             Case{"416: asked again", "status=416", false, 2, ""},
         }) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so that no archive or record of the previous one
        // can influence it.
        fs::remove_all(m_dir.path());
        fs::create_directories(m_dir.path());
        // The case with the changed file leaves other bytes on the server, so the original is put
        // back before the next break.
        test::write_file(m_served / "game.zip", m_archive);
        // The new content has the same length as the old, so size alone cannot reveal the change.
        const std::string wanted = c.change_file ? pattern(m_archive.size(), 99) : m_archive;
        // The first call already names the digest of the later content, because a record is
        // continued only for the same digest. The body breaks off before a digest could be
        // compared, so the old bytes cause no mismatch yet.
        break_off("/ranged/game.zip", sha_of(wanted));
        // This has to come after break_off, which compares the unfinished file with the original
        // archive.
        if (c.change_file) test::write_file(m_served / "game.zip", wanted);
        // Arming comes after break_off too, since break_off arms the server for its own cut.
        if (!c.arm.empty()) m_server->get("/arm?" + c.arm);
        const auto before = range_log().size();

        const auto result = download("/ranged/game.zip", sha_of(wanted));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(test::read_file(dest()), wanted);
        EXPECT_EQ(left_on_disk(), std::vector<std::string>{"game.zip"});
        const auto log = range_log();
        ASSERT_EQ(log.size() - before, c.requests) << log.dump();
        // The log size noted beforehand is also the index of the first new entry.
        EXPECT_EQ(log[before]["range"], rest) << "the first request asks for the rest";
        EXPECT_EQ(log.back()["range"].is_null() ? "" : log.back()["range"].get<std::string>(), c.last_range);
        // The bar starts over from nothing.
        ASSERT_FALSE(m_app.events.events.empty());
        // A continued file would report more than kCut at once. A smaller first value shows that
        // the old bytes were not counted.
        EXPECT_LT(m_app.events.events.front().payload["downloaded"].get<std::uint64_t>(), kCut);
        EXPECT_EQ(m_app.events.events.back().payload["downloaded"], wanted.size());
    }
}

TEST_F(ResumeTest, OnlyTheSameTransferIsContinued) {
    const std::string digest = sha_of(m_archive);
    struct Case {
        std::string name;
        std::string route;
        std::string expected;
    };
    // Each row changes one part of the transfer's identity and keeps the other. The second address
    // serves the same bytes under the same digest, yet a different URL alone must prevent
    // continuing.
    for (const Case& c : {Case{"another digest", "/ranged/game.zip", std::string(64, 'a')},
                          Case{"another address", "/ranged-dated/game.zip", digest}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir.path());
        fs::create_directories(m_dir.path());
        break_off("/ranged/game.zip", digest);
        const auto before = range_log().size();
        (void)download(c.route, c.expected);
        const auto log = range_log();
        // One request is enough even for the digest that cannot match: the file was fetched whole,
        // so a mismatch is not a reason to fetch it again.
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_TRUE(log.back()["range"].is_null()) << log.dump();
    }
}

TEST_F(ResumeTest, ADamagedUnfinishedFileCostsOneCleanDownloadNotAFailure) {
    // A tail that never reached the device before a power loss: the digest of the continued file
    // fails, and the call downloads the whole file once more before it reports anything.
    const std::string digest = sha_of(m_archive);
    break_off("/ranged/game.zip", digest);
    std::string damaged = m_archive.substr(0, kCut);
    // XOR with a nonzero value is certain to change the byte. It sits ten bytes before the end,
    // and the length stays kCut, so only the digest can tell that the file is damaged.
    damaged[kCut - 10] = static_cast<char>(damaged[kCut - 10] ^ 0x5a);
    test::write_file(part(), damaged);
    const auto before = range_log().size();

    const auto result = download("/ranged/game.zip", digest);
    ASSERT_TRUE(result.has_value()) << result.error();
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of three megabytes
    // each.
    EXPECT_TRUE(test::read_file(dest()) == m_archive);
    EXPECT_EQ(left_on_disk(), std::vector<std::string>{"game.zip"});
    const auto log = range_log();
    // The first request fetches the rest and ends in a digest mismatch; the second fetches
    // everything.
    ASSERT_EQ(log.size() - before, 2u) << log.dump();
    EXPECT_EQ(log[before]["range"], "bytes=" + std::to_string(kCut) + "-");
    EXPECT_TRUE(log.back()["range"].is_null()) << "the second request asks for the whole file";
    // The repeat starts its count anew: the last event shows 3146049, not that plus the bytes of
    // the discarded attempt.
    EXPECT_EQ(m_app.events.events.back().payload["downloaded"], m_archive.size());
}

TEST_F(ResumeTest, MismatchIsReportedOnlyAfterAWholeDownload) {
    // It has the length of a SHA-256 digest in hex but does not match the served file, so both
    // attempts fail verification.
    const std::string wrong = std::string(64, 'b');
    test::write_file(dest(), "the previous archive");
    break_off("/ranged/game.zip", wrong);
    const auto before = range_log().size();
    const auto result = download("/ranged/game.zip", wrong);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "Falha na verificação SHA-256.\n  Esperado: " + wrong + "\n  Recebido: " + sha_of(m_archive));
    // After a mismatch on a whole download neither .part nor the record remains, so a later call
    // has nothing to continue from.
    EXPECT_EQ(left_on_disk(), std::vector<std::string>{"game.zip"});
    // The earlier archive is replaced only by a verified file, so a failed call leaves it as it
    // was.
    EXPECT_EQ(test::read_file(dest()), "the previous archive");
    const auto log = range_log();
    // A mismatch after continuing may come from the old bytes on disk. Only a second attempt
    // without them shows that the served file itself does not match.
    ASSERT_EQ(log.size() - before, 2u) << "the rest, then the whole file once: " << log.dump();
    EXPECT_TRUE(log.back()["range"].is_null());
}

TEST_F(ResumeTest, ErrorAnswersKeepTheUnfinishedFileUnlessTheFileIsGone) {
    struct Case {
        int status;
        std::string text;
        bool kept;  // the answer says nothing about the file: .part and record stay
    };
    // Server errors, refused access, a timeout and rate limiting may pass, so the bytes are worth
    // keeping. 404, 410 and 400 drop them.
    for (const Case& c :
         {Case{503, "503 Service Unavailable", true}, Case{500, "500 Internal Server Error", true},
          Case{502, "502 Bad Gateway", true}, Case{401, "401 Unauthorized", true}, Case{403, "403 Forbidden", true},
          Case{408, "408 Request Timeout", true}, Case{429, "429 Too Many Requests", true},
          Case{404, "404 Not Found", false}, Case{410, "410 Gone", false}, Case{400, "400 Bad Request", false}}) {
        SCOPED_TRACE(c.status);
        fs::remove_all(m_dir.path());
        fs::create_directories(m_dir.path());
        // An archive from an earlier update is in place, and it must survive whether or not the
        // unfinished file does.
        test::write_file(dest(), "the previous archive");
        break_off("/ranged/game.zip", sha_of(m_archive));
        m_server->get("/arm?status=" + std::to_string(c.status));
        const auto result = download("/ranged/game.zip", sha_of(m_archive));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  "Servidor retornou HTTP " + c.text + " para '" + m_server->url("/ranged/game.zip") + "'");
        EXPECT_EQ(test::read_file(dest()), "the previous archive");
        if (!c.kept) {
            EXPECT_EQ(left_on_disk(), std::vector<std::string>{"game.zip"});
            continue;
        }
        EXPECT_EQ(left_on_disk(), (std::vector<std::string>{"game.zip", "game.zip.part", "game.zip.part.json"}));
        EXPECT_TRUE(test::read_file(part()) == m_archive.substr(0, kCut));
        // Once the server is back, the next call continues where the first one broke off.
        const auto again = download("/ranged/game.zip", sha_of(m_archive));
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_TRUE(test::read_file(dest()) == m_archive);
        // Continuing from kCut after the error shows that the record was still usable and not
        // merely present.
        EXPECT_EQ(range_log().back()["range"], "bytes=" + std::to_string(kCut) + "-");
    }
}

TEST_F(ResumeTest, PlantedLinksFifosAndSecondNamesAreNeverWrittenThrough) {
    struct Case {
        std::string name;
        std::function<void(ResumeTest&, const fs::path& victim)> plant;
        std::string error;  // "" when the download succeeds beside what was planted
    };
    // The unfinished file moves outside and a link takes its place, so reading through .part gives
    // exactly the bytes the record describes. Checking only content or size would accept it and
    // append the rest to the outside file.
    const auto link_part_with_record = [](ResumeTest& t, const fs::path& victim) {
        t.break_off("/ranged/game.zip", sha_of(t.m_archive));
        // Renaming works only within one file system, so both temporary folders have to be on the
        // same one.
        fs::rename(t.part(), victim);
        fs::create_symlink(victim, t.part());
    };
    // Without a record the download starts from nothing, and here truncating .part through the
    // link would wipe the outside file.
    const auto link_part_alone = [](ResumeTest& t, const fs::path& victim) {
        test::write_file(victim, "outside bytes");
        fs::create_symlink(victim, t.part());
    };
    // The same trap on the path where the record is first written before it takes its final name.
    const auto link_record_temp = [](ResumeTest& t, const fs::path& victim) {
        test::write_file(victim, "outside bytes");
        fs::create_symlink(victim, t.m_dir / "game.zip.part.json.tmp");
    };
    // A hard link is an ordinary file to any link check. What gives it away is that the file has
    // two names, and appending under one changes the other.
    const auto second_name_with_record = [](ResumeTest& t, const fs::path& victim) {
        t.break_off("/ranged/game.zip", sha_of(t.m_archive));
        fs::create_hard_link(t.part(), victim);
    };
    // Opening a FIFO normally waits until the other end is opened, which nothing here does, so an
    // unguarded open would block.
    const auto fifo_part_with_record = [](ResumeTest& t, const fs::path&) {
        t.break_off("/ranged/game.zip", sha_of(t.m_archive));
        fs::remove(t.part());
        ASSERT_EQ(::mkfifo(t.part().c_str(), 0600), 0);
    };
    // Here the FIFO replaces the record, so the wait would come when reading the record, before
    // any request is made.
    const auto fifo_record = [](ResumeTest& t, const fs::path&) {
        t.break_off("/ranged/game.zip", sha_of(t.m_archive));
        fs::remove(t.m_dir / "game.zip.part.json");
        ASSERT_EQ(::mkfifo((t.m_dir / "game.zip.part.json").c_str(), 0600), 0);
    };
    // A folder cannot be replaced by a file as a link or FIFO can, so this is the one case
    // expected to fail.
    const auto folder_part = [](ResumeTest& t, const fs::path&) { fs::create_directory(t.part()); };
    for (const Case& c : {
             Case{"link at .part with a matching record", link_part_with_record, ""},
             Case{"link at .part without a record", link_part_alone, ""},
             Case{"link at the record's temporary file", link_record_temp, ""},
             Case{"second name of an outside file at .part with a matching record", second_name_with_record, ""},
             Case{"FIFO at .part with a matching record", fifo_part_with_record, ""},
             Case{"FIFO at the record", fifo_record, ""},
             Case{"folder at .part", folder_part,
                  "Não foi possível criar arquivo temporário '" + part().string() + "': Is a directory (os error 21)"},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir.path());
        fs::create_directories(m_dir.path());
        // Created anew for each case, so a victim left by one does not stand in the way of the
        // next.
        test::TempDir outside;
        const fs::path victim = outside / "victim";
        c.plant(*this, victim);
        // Taken after planting and before the download, because some of the planting steps create
        // the victim themselves. Cases without a victim keep an empty string.
        const std::string victim_before = fs::exists(victim) ? test::read_file(victim) : "";

        // A call that waits for a FIFO's other end would never come back.
        auto call = std::async(std::launch::async, [&] { return download("/ranged/game.zip", sha_of(m_archive)); });
        if (call.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            std::fprintf(stderr, "%s: the download hangs\n", c.name.c_str());
            // The future of std::async waits for its thread when destroyed, so leaving the test
            // normally would hang as well. _Exit runs no destructors, and stderr is unbuffered, so
            // the message above still gets out.
            std::_Exit(1);
        }
        const auto result = call.get();
        if (fs::exists(victim)) {
            EXPECT_EQ(test::read_file(victim), victim_before) << "written through what was planted";
        }
        if (!c.error.empty()) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
            EXPECT_FALSE(fs::exists(dest()));
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error();
        // Moving a planted link to the destination would also yield the right bytes when read, so
        // the kind of entry is checked separately.
        EXPECT_FALSE(fs::is_symlink(dest()));
        EXPECT_TRUE(test::read_file(dest()) == m_archive);
        // The planted entries are gone as well, including a link at the record's temporary name.
        EXPECT_EQ(left_on_disk(), std::vector<std::string>{"game.zip"});
    }
}

TEST_F(ResumeTest, UnreachableServerKeepsTheUnfinishedFile) {
    break_off("/ranged/game.zip", sha_of(m_archive));
    // The address is taken while the server still exists. The download helper asks m_server for it
    // and cannot be used after the reset.
    const auto url = m_server->url("/ranged/game.zip");
    m_server.reset();
    const auto result = download_game_update(m_app.handle, url, dest().string(), sha_of(m_archive));
    ASSERT_FALSE(result.has_value());
    // Only the start is compared, so the detail that follows about the failed connection may vary.
    EXPECT_TRUE(result.error().starts_with("Falha ao conectar em '" + url + "': error sending request"))
        << result.error();
    // A failed connection says nothing about the file, so both the bytes and the record stay for a
    // later call.
    EXPECT_EQ(left_on_disk(), (std::vector<std::string>{"game.zip.part", "game.zip.part.json"}));
}

TEST(ResumeRecord, ReadsOnlyWhatItWrote) {
    // The validator includes its own double quotes, as entity tags do, so the round trip also
    // covers their escaping in the JSON text.
    const ResumeRecord record{"https://h/g.zip", std::string(64, 'a'), "\"v1\"", 3145728};
    EXPECT_EQ(parse_resume_record(resume_record_text(record)), record);
    // No validator: the record of a verified file that a move failed to place, never continued.
    const ResumeRecord whole{"https://h/g.zip", std::string(64, 'a'), "", 3145728};
    EXPECT_EQ(parse_resume_record(resume_record_text(whole)), whole);
    // The rows cover empty text, missing fields, a non-object, a negative length, a missing
    // validator, a line break in the validator and a length given as text. The JSON parser turns
    // \r\n into a real line break, which would end the If-Range header and start another. A
    // missing validator is refused, although an empty one is accepted above.
    for (const std::string text : {"", "{}", "[1]", R"({"url":"u","sha256":"s","validator":"v","length":-1})",
                                   R"({"url":"u","sha256":"s","length":1})",
                                   R"({"url":"u","sha256":"s","validator":"v\r\nX-Evil: 1","length":1})",
                                   R"({"url":"u","sha256":"s","validator":"v","length":"1"})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_resume_record(text).has_value());
    }
}

TEST(ResumeRecord, ContentRangeMustBeWholeAndOrdered) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The last position is inclusive, so for a total of 10 the highest valid one is 9: "5-9/10"
    // passes and "5-10/10" does not. An unknown total or range, written "*", is refused, as are a
    // trailing space and another unit. The twenty nines exceed the largest 64-bit value,
    // 18446744073709551615, and must be rejected instead of wrapping to a small number.
    for (const Case& c :
         {Case{"bytes 0-9/10", true}, Case{"bytes 5-9/10", true}, Case{"bytes 5-9/*", false}, Case{"bytes */10", false},
          Case{"bytes 9-5/10", false}, Case{"bytes 5-10/10", false}, Case{"bytes -5-9/10", false},
          Case{"bytes 5-9/10 ", false}, Case{"items 5-9/10", false}, Case{"bytes 99999999999999999999-9/10", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_content_range(c.text).has_value(), c.valid);
    }
}

}  // namespace
}  // namespace lunvar::install
