// download_game_update against a real HTTPS peer on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_app.hpp"
#include "install/commands.hpp"
#include "support/https_server.hpp"
#include "support/support.hpp"

namespace lunvar::install {
namespace {

namespace fs = std::filesystem;
using test::FakeApp;
using test::TempDir;

// Runs downloads of a generated archive whose digest the tests compute themselves, then compares
// three results: the returned value or error text, the files at the destination and at its ".part"
// name, and the progress events. The archive, its folder and the server are built once and shared
// by the suite, while the app and the destination folder are new for each test. Loops reuse one
// app for their rounds, so those that check events per round clear them first. Where a call must
// not reach the server, the server's request log is read before and after it.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // The high four bits go first, so the byte 0xA7 becomes "a7". The output is lowercase, the
        // form in which the error texts show a digest.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Works on its own copy, so the caller's digest keeps its case. The cast to unsigned char matters
// because std::toupper is undefined for a negative char.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Holds the pieces that a download test shares. The static members live as long as the suite;
// m_app and m_dir are rebuilt for each test, so changed settings, recorded events and written
// files do not carry over to the next one.
class DownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_served = new TempDir;
        // 3 MiB and a few bytes, so that no piece size divides it.
        s_archive.resize(3 * 1024 * 1024 + 123);
        // A fixed seed gives the same bytes on each run. The multiplication wraps modulo 2^32 by
        // the rules of unsigned arithmetic, and the top byte is taken because the low bits of such
        // a generator repeat after short periods.
        std::uint32_t x = 12345;
        for (auto& c : s_archive) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        test::write_file(*s_served / "game.zip", s_archive);
        // The server is given the path of the served folder, so the folder must exist first.
        // Teardown goes the other way: the server is deleted before the folder it was given.
        s_server = new test::HttpsTestServer(s_served->path());
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_served;
    }

    // Takes a path on the test server and the digest before the destination, while
    // download_game_update takes the destination before the digest. Tests that need a foreign
    // address or a NUL in an argument call the function directly.
    CommandResult download(const std::string& path, const std::string& expected, const fs::path& dest) {
        return download_game_update(m_app.handle, s_server->url(path), dest.string(), expected);
    }
    static std::string url(const std::string& path) { return s_server->url(path); }
    // The name is built by appending to the whole string, so "game.zip" gives "game.zip.part" in
    // the same folder. The download must use the same rule, or the checks for leftovers would look
    // at the wrong file.
    static std::string part_of(const fs::path& dest) { return dest.string() + ".part"; }

    FakeApp m_app;
    TempDir m_dir;
    // Pointers, because the objects are to be made in SetUpTestSuite and destroyed in
    // TearDownTestSuite in a chosen order, not during the program's static initialisation.
    static inline TempDir* s_served = nullptr;
    static inline test::HttpsTestServer* s_server = nullptr;
    static inline std::string s_archive;
};

// Covers the plain success with obstacles in place: an older archive at the destination, a stale
// part file, and a digest in capitals that must match all the same.
TEST_F(DownloadTest, WritesTheVerifiedArchiveAndReportsEveryPiece) {
    const auto dest = m_dir / "game.zip";
    test::write_file(dest, "the previous archive");
    // The leftover has 5242880 bytes and the archive 3145851. Writing over it without cutting it
    // short would leave a tail of 'x', which the comparison of the whole content would find.
    test::write_file(part_of(dest), std::string(5 * 1024 * 1024, 'x'));  // leftover of an interrupted run

    const auto result = download("/files/game.zip", upper(sha256_hex(s_archive)), dest);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->is_null());
    EXPECT_EQ(test::read_file(dest), s_archive);
    EXPECT_FALSE(fs::exists(part_of(dest)));

    const auto& events = m_app.events.events;
    ASSERT_GE(events.size(), 2u);
    std::uint64_t previous = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "game-download-progress");
        const auto downloaded = e.payload["downloaded"].get<std::uint64_t>();
        // Starting from 0, the strict comparison rejects an event without bytes as well as one
        // that repeats the previous count.
        EXPECT_GT(downloaded, previous) << "one event per piece, each with more bytes";
        previous = downloaded;
        EXPECT_EQ(e.payload["total"], s_archive.size());
    }
    EXPECT_EQ(previous, s_archive.size());
    // Comparing the dumped text also fixes the order of the keys and the form 100.0 instead of
    // 100. The count is 3 * 1048576 + 123 = 3145851.
    EXPECT_EQ(events.back().payload.dump(), R"({"downloaded":3145851,"total":3145851,"percent":100.0})");
}

// Without an announced length the total is unknown until the body ends, so total and percent must
// be null in the events, the last one included, while downloaded still counts up to the full size.
TEST_F(DownloadTest, BodyWithoutLengthHasNoTotalAndNoPercent) {
    const auto dest = m_dir / "game.zip";
    for (const std::string route : {"/chunked/game.zip", "/close/game.zip"}) {
        SCOPED_TRACE(route);
        // Events of the first route would otherwise still be in the list and could satisfy the
        // checks made for the second.
        m_app.events.events.clear();
        fs::remove(dest);  // a kept archive that matches would need no request at all
        ASSERT_TRUE(download(route, sha256_hex(s_archive), dest).has_value());
        ASSERT_FALSE(m_app.events.events.empty());
        for (const auto& e : m_app.events.events) {
            EXPECT_TRUE(e.payload["total"].is_null());
            EXPECT_TRUE(e.payload["percent"].is_null());
        }
        EXPECT_EQ(m_app.events.events.back().payload["downloaded"], s_archive.size());
    }
}

// The expected digest is lowercased before it is shown, but not trimmed or stripped of a prefix.
// An empty one does not switch the check off: it fails like any other wrong value. The last case
// shows that the lowercasing reaches beyond ASCII, since "ÀÉ" is reported as "àé".
TEST_F(DownloadTest, DigestThatDoesNotMatchExactlyLeavesNothingBehind) {
    const auto dest = m_dir / "game.zip";
    test::write_file(dest, "the previous archive");
    const auto actual = sha256_hex(s_archive);
    struct Case {
        std::string expected;
        std::string shown;
    };
    for (const Case& c : {Case{std::string(64, '0'), std::string(64, '0')}, Case{" " + actual, " " + actual},
                          Case{actual + "\n", actual + "\n"}, Case{"", ""},
                          Case{"sha256:" + upper(actual), "sha256:" + actual}, Case{"ÀÉ", "àé"}}) {
        SCOPED_TRACE(c.expected);
        const auto result = download("/files/game.zip", c.expected, dest);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "Falha na verificação SHA-256.\n  Esperado: " + c.shown + "\n  Recebido: " + actual);
        EXPECT_FALSE(fs::exists(part_of(dest)));
        // The older archive must survive a failed check, so the new bytes may take its place only
        // after their digest has matched.
        EXPECT_EQ(test::read_file(dest), "the previous archive");
    }
}

// An error status is reported by itself, before the digest matters, which is why an empty digest
// can be passed here.
TEST_F(DownloadTest, ErrorStatusEndsBeforeAnythingIsWritten) {
    const auto dest = m_dir / "game.zip";
    test::write_file(dest, "the previous archive");
    struct Case {
        std::string path;
        std::string status;
    };
    for (const Case& c :
         {Case{"/status/404", "404 Not Found"}, Case{"/status/503", "503 Service Unavailable"},
          Case{"/status/599", "599 <unknown status code>"}, Case{"/redirect/2/status/404", "404 Not Found"}}) {
        SCOPED_TRACE(c.path);
        const auto result = download(c.path, "", dest);
        ASSERT_FALSE(result.has_value());
        // The text names the address that was asked for, even in the last case, where the 404
        // comes from the end of two redirects. A code without a known reason phrase, such as 599,
        // gets the placeholder text.
        EXPECT_EQ(result.error(), "Servidor retornou HTTP " + c.status + " para '" + url(c.path) + "'");
        EXPECT_FALSE(fs::exists(part_of(dest)));
        EXPECT_EQ(test::read_file(dest), "the previous archive");
    }
    // The list is not cleared in the loop, so this one check covers the four cases together.
    EXPECT_TRUE(m_app.events.events.empty());
}

// Both routes announce 2097152 bytes and send 1048576, so the break comes at exactly half. The two
// failures must give the same error text, with the number of bytes received as the offset.
TEST_F(DownloadTest, BodyThatBreaksOffOrStallsNamesTheOffsetAndRemovesThePart) {
    // A server that goes silent while keeping the connection fails like one that hangs up, once
    // the stall bound (30 s, shortened here) has passed.
    m_app.settings.http_stall_timeout = std::chrono::seconds(1);
    // The stalling route holds the connection for 600000 ms, ten minutes. The shortened bound is
    // what lets the test end after about a second.
    for (const std::string path :
         {"/broken?announce=2097152&send=1048576", "/stall?announce=2097152&send=1048576&hold_ms=600000"}) {
        SCOPED_TRACE(path);
        m_app.events.events.clear();
        const auto dest = m_dir / "game.zip";
        const auto result = download(path, "", dest);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "Erro ao receber chunk (offset 1048576): error decoding response body");
        EXPECT_FALSE(fs::exists(part_of(dest)));
        EXPECT_FALSE(fs::exists(dest));
        ASSERT_FALSE(m_app.events.events.empty());
        EXPECT_EQ(m_app.events.events.back().payload["downloaded"], 1048576u);
        // 1048576 of 2097152 bytes is 50.0 percent, so the last event agrees with the offset in
        // the error text.
        EXPECT_EQ(m_app.events.events.back().payload["percent"], 50.0);
    }
}

// Pins the limit from both sides. From /redirect/11 the tenth hop leads to /redirect/1, and that
// address would need an eleventh, so the error names /redirect/1 as the place where following
// stopped.
TEST_F(DownloadTest, FollowsTenRedirectsButNotEleven) {
    const auto dest = m_dir / "game.zip";
    ASSERT_TRUE(download("/redirect/10/files/game.zip", sha256_hex(s_archive), dest).has_value());
    EXPECT_EQ(test::read_file(dest), s_archive);

    // A different destination is needed here. game.zip already holds the right archive, and a kept
    // file with the expected digest is accepted without any request, so the redirects would not be
    // followed.
    const auto eleven = download("/redirect/11/files/game.zip", sha256_hex(s_archive), m_dir / "other.zip");
    ASSERT_FALSE(eleven.has_value());
    EXPECT_EQ(eleven.error(), "Falha ao conectar em '" + url("/redirect/11/files/game.zip") +
                                  "': error following redirect for url (" + url("/redirect/1/files/game.zip") + ")");
    EXPECT_FALSE(fs::exists(m_dir / "other.zip.part"));
}

// These addresses fail before a response arrives. The wording tells the stages apart: "builder
// error" when no request can be made from the address, "error sending request" when the connection
// fails. An address that cannot be parsed is left out of the inner part of the text.
TEST_F(DownloadTest, UnusableOrUnreachableUrlsFailToConnect) {
    const auto dest = (m_dir / "game.zip").string();
    struct Case {
        std::string url;
        std::string error;
    };
    for (const Case& c :
         {Case{"not a url", "builder error"},
          Case{"ftp://127.0.0.1/game.zip", "builder error for url (ftp://127.0.0.1/game.zip)"},
          Case{"https://127.0.0.1:1/game.zip", "error sending request for url (https://127.0.0.1:1/game.zip)"},
          // The part before a NUL would be fetched instead of the address given.
          Case{url("/files/game.zip") + std::string("\0.evil", 6), "builder error"}}) {
        SCOPED_TRACE(c.url);
        const auto result = download_game_update(m_app.handle, c.url, dest, "");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "Falha ao conectar em '" + c.url + "': " + c.error);
    }
    // A server whose certificate the given roots do not vouch for.
    m_app.settings.ca_pem = "";
    // Digest and path are the ones that succeed elsewhere, so only the missing root can cause the
    // failure. It is reported in the same words as a refused connection.
    const auto untrusted = download("/files/game.zip", sha256_hex(s_archive), dest);
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error(), "Falha ao conectar em '" + url("/files/game.zip") +
                                     "': error sending request for url (" + url("/files/game.zip") + ")");
    EXPECT_FALSE(fs::exists(dest + ".part"));
}

// An empty body is a valid download and still goes through the digest check: 64 times 'a' is
// refused, the digest of zero bytes is accepted, and an empty file is then moved into place.
TEST_F(DownloadTest, EmptyBodySucceedsOnlyWithTheDigestOfNothing) {
    const auto dest = m_dir / "empty.bin";
    const std::string empty_digest = sha256_hex("");
    const auto wrong = download("/empty", std::string(64, 'a'), dest);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_FALSE(fs::exists(part_of(dest)));

    ASSERT_TRUE(download("/empty", upper(empty_digest), dest).has_value());
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_EQ(fs::file_size(dest), 0u);
    EXPECT_TRUE(m_app.events.events.empty()) << "no piece, no event";
}

// Looks at bodies that arrive in an unusual way: in pieces with pauses, which must be joined in
// order, and with a content coding, which must be left as it is.
TEST_F(DownloadTest, SlowAndCompressedBodiesAreTakenAsSent) {
    const auto dest = m_dir / "slow.bin";
    // The peer sends 4 pieces of 10000 bytes with pauses; their contents are the server's pattern.
    std::string pattern;
    for (int i = 0; i < 10000; ++i) pattern += static_cast<char>(i % 256);
    // The pattern starts again at 0 with each piece. 10000 is 39 * 256 + 16, so a piece ends on
    // the value 15, and one run of i % 256 over 40000 bytes would give a different digest.
    const std::string slow_body = pattern + pattern + pattern + pattern;
    ASSERT_TRUE(download("/slow?size=40000&pieces=4&delay_ms=200", sha256_hex(slow_body), dest).has_value());
    // A lower bound, because a piece the server sends at once may still be received in several
    // parts.
    EXPECT_GE(m_app.events.events.size(), 4u);
    EXPECT_EQ(test::read_file(dest), slow_body);

    // Gzip content coding is not undone: the digest is that of the bytes on the wire.
    test::write_file(s_served->path() / "text.txt", "some text\n");
    const auto gz = m_dir / "text.gz";
    auto direct = download("/gzip/text.txt", sha256_hex("some text\n"), gz);
    ASSERT_FALSE(direct.has_value()) << "the decoded digest must not match";
    // Finding "Recebido: " shows that the call got as far as comparing digests and did not fail
    // earlier, for example while connecting.
    EXPECT_NE(direct.error().find("Recebido: "), std::string::npos);
}

// Goes through destinations that cannot be used. The request log shows that the missing folder,
// the directory and the FIFO are noticed before the server is contacted, so no transfer is spent
// on a file that could not be stored.
TEST_F(DownloadTest, FileSystemFailuresAtCreationAndMove) {
    // The folder that is to hold the files does not exist, plainly or on the way to a spelling
    // that would name an existing one: the call fails before any request, and nothing is created.
    const auto requests = [] { return Json::parse(s_server->get("/requests")).size(); };
    // The second spelling shortens to m_dir / "game.zip" if ".." is resolved as text. The system
    // resolves it step by step and fails at the missing folder; the check for "game.zip.part"
    // below would reveal the shortened form.
    for (const auto& missing : {m_dir / "no-such-folder" / "game.zip", m_dir / "no-such-folder" / ".." / "game.zip"}) {
        SCOPED_TRACE(missing.string());
        const auto before = requests();
        const auto no_folder = download("/files/game.zip", sha256_hex(s_archive), missing);
        ASSERT_FALSE(no_folder.has_value());
        EXPECT_EQ(no_folder.error(), "Não foi possível criar arquivo temporário '" + part_of(missing) +
                                         "': No such file or directory (os error 2)");
        EXPECT_EQ(requests(), before + 1) << "only this test's own look at the log";
        EXPECT_FALSE(fs::exists(m_dir / "no-such-folder"));
        EXPECT_FALSE(fs::exists(m_dir / "game.zip.part"));
    }

    // A NUL in destPath would write the file named by the part before it.
    const std::string nul_dest = (m_dir / "game.zip").string() + std::string("\0x", 2);
    const auto nul = download_game_update(m_app.handle, url("/files/game.zip"), nul_dest, sha256_hex(s_archive));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error(),
              "Não foi possível criar arquivo temporário '" + nul_dest + ".part': path contains a NUL character");
    EXPECT_FALSE(fs::exists(m_dir / "game.zip"));

    // What stands at destPath and is no file (a link is replaced by the move) fails before any
    // request, with the text the move would give after the whole download.
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "FIFO");
        const auto dest = m_dir / (folder ? "game.zip" : "fifo.zip");
        if (folder) {
            fs::create_directory(dest);
            test::write_file(dest / "inside", "x");
        } else {
            // Opening a FIFO for reading blocks until a writer appears, so a call that tried to
            // hash it as a kept archive would hang here. The kind of file has to be looked at
            // before it is opened.
            ASSERT_EQ(::mkfifo(dest.c_str(), 0600), 0);
        }
        const auto before = requests();
        const auto refused = download("/files/game.zip", sha256_hex(s_archive), dest);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "Falha ao mover '" + part_of(dest) + "' \u2192 '" + dest.string() +
                                       "': " + (folder ? "Is a directory (os error 21)" : "File exists (os error 17)"));
        EXPECT_EQ(requests(), before + 1) << "only this test's own look at the log";
        EXPECT_FALSE(fs::exists(part_of(dest)));
    }
}

// A folder that appears at destPath during the download fails the move; the verified file keeps
// a record, and the next call hashes it again and moves it without downloading it again.
TEST_F(DownloadTest, VerifiedFileThatCouldNotBeMovedIsMovedByTheNextCall) {
    // Three pieces with pauses keep the transfer going long enough for the loop below, which polls
    // every 10 ms, to act while it is still running.
    const std::string route = "/slow?size=300000&pieces=3&delay_ms=400";
    const std::string body = s_server->get(route);
    const auto dest = m_dir / "game.zip";
    CommandResult first;
    // The call runs on its own thread so that this one can change the destination meanwhile. It
    // writes first through a reference, so first may be read only after join.
    std::thread call([&] { first = download(route, sha256_hex(body), dest); });
    while (!fs::exists(part_of(dest))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The part file shows that the early look at the destination is over. A folder made sooner
    // would be refused with the same text but without a download.
    fs::create_directory(dest);
    // Joining comes before the assertions: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    call.join();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(),
              "Falha ao mover '" + part_of(dest) + "' \u2192 '" + dest.string() + "': Is a directory (os error 21)");
    // The complete part file tells this failure from the early refusal, which has the same error
    // text but leaves no part.
    EXPECT_EQ(test::read_file(part_of(dest)), body);
    const auto record = test::read_file(part_of(dest) + ".json");
    EXPECT_FALSE(record.empty());

    // Removes the empty folder that blocked the move, so that the second call finds the
    // destination free.
    fs::remove(dest);
    m_app.events.events.clear();
    const auto requests = [] { return Json::parse(s_server->get("/requests")).size(); };
    const auto before = requests();
    const auto second = download(route, sha256_hex(body), dest);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(test::read_file(dest), body);
    EXPECT_EQ(requests(), before + 1) << "only this test's own look at the log";
    EXPECT_FALSE(fs::exists(part_of(dest)));
    EXPECT_FALSE(fs::exists(part_of(dest) + ".json"));
    // Nothing is transferred, so a single event carries the full size.
    ASSERT_EQ(m_app.events.events.size(), 1u);
    EXPECT_EQ(m_app.events.events[0].payload["downloaded"], body.size());

    // A whole file of other bytes under such a record is not taken: it is downloaded again.
    fs::remove(dest);
    // The size is right and only the content is wrong, so neither the length nor the record can
    // expose it; the file has to be hashed. The record is written back from the saved copy because
    // the successful call removed it.
    test::write_file(part_of(dest), std::string(body.size(), 'x'));
    test::write_file(part_of(dest) + ".json", record);
    const auto at = requests();
    const auto third = download(route, sha256_hex(body), dest);
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_EQ(test::read_file(dest), body);
    // One entry for the new download and one for this look at the log.
    EXPECT_EQ(requests(), at + 2);
}

// The kept archive already is the published one (a repair, or an update re-run after a later
// step failed): no request at all, and one event so that the page's bar completes.
TEST_F(DownloadTest, KeptArchiveThatIsThePublishedOneNeedsNoRequest) {
    const auto dest = m_dir / "game.zip";
    test::write_file(dest, s_archive);
    const auto requests = [] { return Json::parse(s_server->get("/requests")).size(); };
    const auto before = requests();

    ASSERT_TRUE(download("/files/game.zip", upper(sha256_hex(s_archive)), dest).has_value());
    EXPECT_EQ(requests(), before + 1) << "only this test's own look at the log";
    ASSERT_EQ(m_app.events.events.size(), 1u);
    EXPECT_EQ(m_app.events.events[0].payload.dump(), R"({"downloaded":3145851,"total":3145851,"percent":100.0})");
    EXPECT_EQ(test::read_file(dest), s_archive);
    EXPECT_FALSE(fs::exists(part_of(dest)));

    // Anything else is fetched as before: a damaged kept archive, and a pending ".part" (a
    // transfer this call must finish or drop) even beside a right one.
    std::string damaged = s_archive;
    // Flipping bits of one byte with a nonzero mask surely changes it and leaves the size alone,
    // so only the digest can show the damage.
    damaged[1000000] = static_cast<char>(damaged[1000000] ^ 0x55);
    struct Case {
        std::string name;
        std::string kept;
        bool part;
    };
    for (const Case& c : {Case{"damaged", damaged, false}, Case{"part pending", s_archive, true}}) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, because the round before has left the right archive at the
        // destination.
        test::write_file(dest, c.kept);
        if (c.part) test::write_file(part_of(dest), "an unfinished transfer");
        const auto at = requests();
        ASSERT_TRUE(download("/files/game.zip", sha256_hex(s_archive), dest).has_value());
        // at + 1 would be this look alone, so anything greater proves that the call went to the
        // server.
        EXPECT_GT(requests(), at + 1);
        EXPECT_EQ(test::read_file(dest), s_archive);
        EXPECT_FALSE(fs::exists(part_of(dest)));
    }
}

// The fake app rejects the progress event with this text. The download must stop, pass the reason
// on and clean up, just as it does when the transfer itself fails.
TEST_F(DownloadTest, RefusedProgressEventEndsTheDownload) {
    m_app.events.refuse = "the page is gone";
    const auto dest = m_dir / "game.zip";
    const auto result = download("/files/game.zip", sha256_hex(s_archive), dest);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Falha ao emitir progresso IPC: the page is gone");
    EXPECT_FALSE(fs::exists(part_of(dest)));
    EXPECT_FALSE(fs::exists(dest));
}

}  // namespace
}  // namespace lunvar::install
