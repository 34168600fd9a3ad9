// The game archive rebuilt from the previous one against a real HTTPS peer: real ZIP archives of
// two versions, the index beside the new one, byte ranges served and refused. Whatever the server
// or the index does, the call ends with the published archive or the Part's own error.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_app.hpp"
#include "install/archive_index.hpp"
#include "install/commands.hpp"
#include "install/progress.hpp"
#include "install/rebuild.hpp"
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

// Two versions of a game as a packer that writes the same entry the same way: one fixed time,
// deflate at one level. 1.0.1 changes two files, drops one and adds one.
constexpr std::string_view kMakeArchives = R"PY(
import random, sys, zipfile
def pack(path, files):
    with zipfile.ZipFile(path, "w") as z:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if name.endswith(".txt") else zipfile.ZIP_STORED
            z.writestr(info, files[name], compresslevel=6)
rng = random.Random(7)
files = {"otclient.exe": bytes(rng.getrandbits(8) for _ in range(150000))}
for i in range(40):
    if i % 3 == 0:
        files["data/t%02d.txt" % i] = ("linha %d\n" % i).encode() * (200 + 50 * i)
    else:
        files["data/b%02d.bin" % i] = bytes(rng.getrandbits(8) for _ in range(20000 + 1000 * i))
pack(sys.argv[1] + "/old.zip", files)
files["data/b05.bin"] = bytes(rng.getrandbits(8) for _ in range(90000))
files["data/t21.txt"] = b"outra linha\n" * 3000
del files["data/b10.bin"]
files["data/novo.bin"] = bytes(rng.getrandbits(8) for _ in range(30000))
pack(sys.argv[1] + "/new.zip", files)
pack(sys.argv[1] + "/other.zip", {"otclient.exe": files["otclient.exe"], "outro.bin": rng.randbytes(400000)})
)PY";

std::string sha_of(std::string_view bytes) {
    Sha256 sha;
    sha.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return sha.hex_digest();
}

ArchiveIndex index_of(const fs::path& archive) {
    auto file = platform::File::open_for_read(archive);
    EXPECT_TRUE(file.has_value());
    auto index = index_archive(*file, "zipfile deflate 6");
    EXPECT_TRUE(index.has_value()) << index.error();
    return *index;
}

class RebuildTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_served = new TempDir;
        const auto script = s_served->path() / "make.py";
        test::write_file(script, kMakeArchives);
        ASSERT_EQ(test::run_shell("python3 '" + script.string() + "' '" + s_served->path().string() + "'"), 0);
        s_old = test::read_file(*s_served / "old.zip");
        s_new = test::read_file(*s_served / "new.zip");
        s_index = index_of(*s_served / "new.zip");
        test::write_file(*s_served / "new.zip.runs.json", archive_index_text(s_index));
        s_server = new test::HttpsTestServer(s_served->path());
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_served;
    }

    // The new archive served under `name`, with `index` beside it (none when empty).
    static void serve(const std::string& name, const std::string& index) {
        test::write_file(*s_served / name, s_new);
        if (!index.empty()) test::write_file(*s_served / (name + ".runs.json"), index);
    }

    // The /ranged requests since `from`.
    Json ranged_since(std::size_t from) {
        const auto log = Json::parse(s_server->get("/range-log"));
        Json out = Json::array();
        for (std::size_t i = from; i < log.size(); ++i) out.push_back(log[i]);
        return out;
    }
    std::size_t log_size() { return Json::parse(s_server->get("/range-log")).size(); }

    CommandResult download(const std::string& route) {
        return download_game_update(m_app.handle, s_server->url(route), dest().string(), sha_of(s_new));
    }
    fs::path dest() const { return m_dir / "game.zip"; }
    std::vector<std::string> left_on_disk() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeApp m_app;
    TempDir m_dir;
    static inline TempDir* s_served = nullptr;
    static inline test::HttpsTestServer* s_server = nullptr;
    static inline std::string s_old;
    static inline std::string s_new;
    static inline ArchiveIndex s_index;
};

TEST_F(RebuildTest, CopiesTheUnchangedRunsAndFetchesOnlyTheOthers) {
    // The strong tag, the date alone, and a weak tag beside the date, which names no version.
    for (const std::string route : {"ranged", "ranged-dated", "ranged-weak"}) {
        SCOPED_TRACE(route);
        fs::remove_all(m_dir.path());
        fs::create_directories(m_dir.path());
        m_app.events.events.clear();
        test::write_file(dest(), s_old);
        const auto before = log_size();
        const auto result = download("/" + route + "/new.zip");
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(test::read_file(dest()), s_new);
        EXPECT_EQ(left_on_disk(), std::vector<std::string>{"game.zip"});

        // The runs that the old archive lacks: the changed and added files, and the directory.
        const auto old_index = index_of(*s_served / "old.zip");
        std::uint64_t changed = 0;
        for (const auto& run : s_index.runs) {
            const bool held = std::any_of(old_index.runs.begin(), old_index.runs.end(),
                                          [&](const ArchiveRun& o) { return o.sha256 == run.sha256; });
            if (!held) changed += run.length;
        }
        ASSERT_LT(changed, s_new.size() / 3) << "the fixture changes a small part";

        const auto log = ranged_since(before);
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0]["path"], "new.zip.runs.json");
        EXPECT_TRUE(log[0]["range"].is_null());
        std::uint64_t asked = 0;
        for (std::size_t i = 1; i < log.size(); ++i) {
            SCOPED_TRACE(log[i].dump());
            EXPECT_EQ(log[i]["path"], "new.zip");
            const std::string range = log[i]["range"];
            const auto dash = range.find('-');
            asked += std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(6, dash - 6)) + 1;
            // Every range after the first names the version the first answer came from, where it can.
            EXPECT_EQ(log[i]["if_range"].is_null(), i == 1 || route == "ranged-weak");
            if (!log[i]["if_range"].is_null()) {
                EXPECT_EQ(log[i]["if_range"].get<std::string>().front() == '"', route == "ranged");
            }
        }
        // Near runs are merged: at most one gap's worth of copyable bytes per range saved.
        EXPECT_GE(asked, changed);
        EXPECT_LE(asked, changed + kNearRunGap * (log.size() - 1));

        // The bar fills over the whole archive; `received` counts only the network's bytes.
        const auto& events = m_app.events.events;
        ASSERT_FALSE(events.empty());
        std::uint64_t previous = 0;
        for (const auto& e : events) {
            EXPECT_EQ(e.name, "game-download-progress");
            EXPECT_GE(e.payload["downloaded"].get<std::uint64_t>(), previous);
            previous = e.payload["downloaded"].get<std::uint64_t>();
            EXPECT_EQ(e.payload["total"], s_new.size());
        }
        EXPECT_EQ(events.back().payload["downloaded"], s_new.size());
        EXPECT_EQ(events.back().payload["percent"], 100.0);
        EXPECT_EQ(events.back().payload["received"], asked);
        EXPECT_EQ(events.back().payload["receive_total"], asked);
    }
}

// The kept archive is the published one: it is read once and nothing is fetched, the index
// neither; the one event is a plain download's, at 100 %.
TEST_F(RebuildTest, TheSameArchiveAgainFetchesNothing) {
    test::write_file(dest(), s_new);
    const auto before = log_size();
    ASSERT_TRUE(download("/ranged/new.zip").has_value());
    EXPECT_EQ(test::read_file(dest()), s_new);
    EXPECT_EQ(ranged_since(before).size(), 0u);
    ASSERT_EQ(m_app.events.events.size(), 1u);
    EXPECT_EQ(m_app.events.events[0].payload, progress_payload(s_new.size(), s_new.size()));
}

// Every cause that keeps the rebuild from finishing ends as the full download, in the same call,
// with the published archive: an index can cost bandwidth, never correctness.
TEST_F(RebuildTest, FallsBackToTheFullDownload) {
    const auto other = [](auto change) {
        auto index = s_index;
        change(index);
        return archive_index_text(index);
    };
    struct Case {
        std::string what;
        std::string name;      // served as /ranged/NAME, with the index below beside it
        std::string index;     // empty: none
        std::string arm;       // armed for the first range request (the index's answer passes)
        std::size_t requests;  // the full download follows the failing request at once
        std::string previous = "old.zip";
    };
    const std::vector<Case> cases = {
        {"no index", "noindex.zip", "", "", 1},  // the 404 for the index is not logged
        {"an index that is no JSON", "garbage.zip", "<html>not found</html>", "", 2},
        {"an index of another archive", "otherdigest.zip",
         other([](ArchiveIndex& i) { i.sha256 = std::string(64, 'a'); }), "", 2},
        {"an index longer than the file", "longer.zip", other([](ArchiveIndex& i) {
             i.length += 10;
             i.runs.back().length += 10;
         }),
         "", 3},
        {"a 200 answer to a range", "new.zip", archive_index_text(s_index), "ignore_range=1", 3},
        {"a range whose bytes do not match", "new.zip", archive_index_text(s_index), "corrupt=1", 3},
        {"an error answer to a range", "new.zip", archive_index_text(s_index), "status=503", 3},
        {"a range that breaks off", "new.zip", archive_index_text(s_index), "cut=100", 3},
        {"a range that starts elsewhere", "new.zip", archive_index_text(s_index), "shift=7", 3},
        {"a previous archive with too little in common", "new.zip", archive_index_text(s_index), "", 2, "other.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.name != "new.zip") serve(c.name, c.index);
        test::write_file(dest(), test::read_file(*s_served / c.previous));
        if (!c.arm.empty()) s_server->get("/arm?after=1&" + c.arm);
        const auto before = log_size();
        const auto result = download("/ranged/" + c.name);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(test::read_file(dest()), s_new);
        EXPECT_EQ(left_on_disk(), std::vector<std::string>{"game.zip"});
        const auto log = ranged_since(before);
        ASSERT_EQ(log.size(), c.requests) << log.dump();
        EXPECT_EQ(log.back()["path"], c.name);
        EXPECT_TRUE(log.back()["range"].is_null()) << "ends with a request for the whole file";
        // The progress of the full download carries no network count of its own.
        EXPECT_FALSE(m_app.events.events.back().payload.contains("received"));
    }
}

TEST_F(RebuildTest, AServerWithoutRangesGivesTheFullDownload) {
    test::write_file(dest(), s_old);
    const auto result = download("/files/new.zip");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(test::read_file(dest()), s_new);
    EXPECT_EQ(left_on_disk(), std::vector<std::string>{"game.zip"});
}

// A hostile index never makes a wrong file, never a read past the old archive, never a loop: it
// is refused, or its runs fail their checks, or the final digest sends the call to one download of
// the whole file.
TEST_F(RebuildTest, AHostileIndexNeverMakesAWrongFile) {
    const auto old_index = index_of(*s_served / "old.zip");
    // A run of the old archive claimed for the start of the new one: its hash matches the bytes
    // the rebuild copies, not the bytes the new archive has there.
    const auto decoy = std::find_if(old_index.runs.begin(), old_index.runs.end(), [](const ArchiveRun& run) {
        return run.length < s_new.size() && sha_of(std::string_view(s_new).substr(0, run.length)) != run.sha256;
    });
    ASSERT_NE(decoy, old_index.runs.end());
    ArchiveIndex lying = s_index;
    lying.runs = {{0, decoy->length, decoy->sha256}};
    lying.runs.push_back(
        {decoy->length, s_index.length - decoy->length, sha_of(std::string_view(s_new).substr(decoy->length))});

    std::string deep = R"({"format":1,"packer":"x","length":1,"sha256":")" + s_index.sha256 + R"(","runs":)";
    deep += std::string(10000, '[') + std::string(10000, ']') + "}";
    std::string huge = archive_index_text(s_index);
    huge.insert(huge.size() - 1, std::string(kArchiveIndexMaxBytes, ' '));
    auto overlapping = s_index;
    overlapping.runs[1].offset -= 1;
    auto past_end = s_index;
    past_end.runs.push_back({s_index.length, 5000, std::string(64, '0')});

    struct Case {
        std::string what;
        std::string index;
    };
    const std::vector<Case> cases = {
        {"a run hash that matches other bytes", archive_index_text(lying)},
        {"nesting ten thousand deep", deep},
        {"larger than the bound", huge},
        {"overlapping runs", archive_index_text(overlapping)},
        {"a run past the end", archive_index_text(past_end)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "hostile" + std::to_string(n++) + ".zip";
        serve(name, c.index);
        test::write_file(dest(), s_old);
        const auto before = log_size();
        const auto result = download("/ranged/" + name);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(test::read_file(dest()), s_new);
        EXPECT_EQ(left_on_disk(), std::vector<std::string>{"game.zip"});
        // The index, at most a few ranges, and one request for the whole file.
        const auto log = ranged_since(before);
        EXPECT_LE(log.size(), 2u + s_index.runs.size());
        int whole = 0;
        for (const auto& entry : log) whole += entry["path"] == name && entry["range"].is_null();
        EXPECT_EQ(whole, 1) << log.dump();
    }
}

// A rebuild that was killed leaves a ".part" with no record: the next call starts over and ends
// with the right file. A full download's unfinished ".part" with its record is continued as before.
TEST_F(RebuildTest, ALeftoverPartNeverMakesAWrongFile) {
    test::write_file(dest(), s_old);
    test::write_file(m_dir / "game.zip.part", s_new.substr(0, 1000) + std::string(5000, 'x'));
    ASSERT_TRUE(download("/ranged/new.zip").has_value());
    EXPECT_EQ(test::read_file(dest()), s_new);
    EXPECT_EQ(left_on_disk(), std::vector<std::string>{"game.zip"});

    // An unfinished full download of the same transfer, with its record: continued as before,
    // with one request for the rest and no index.
    test::write_file(dest(), s_old);
    test::write_file(m_dir / "game.zip.part", s_new.substr(0, 1000));
    const ResumeRecord record{s_server->url("/ranged/new.zip"), sha_of(s_new),
                              "\"" + sha_of(s_new).substr(0, 32) + "\"", s_new.size()};
    test::write_file(m_dir / "game.zip.part.json", resume_record_text(record));
    const auto before = log_size();
    ASSERT_TRUE(download("/ranged/new.zip").has_value());
    EXPECT_EQ(test::read_file(dest()), s_new);
    const auto log = ranged_since(before);
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["range"], "bytes=1000-");
}

TEST(RebuildPlan, MergesFetchedRunsThatTouchOrLieNear) {
    // Runs of these lengths, held (copied) or not; the steps: C = copy one run, F(a,b) = fetch
    // runs [a, b) in one range.
    const std::uint64_t near = kNearRunGap;
    struct Case {
        std::string what;
        std::vector<std::uint64_t> lengths;
        std::vector<bool> held;
        std::string steps;
    };
    const std::vector<Case> cases = {
        {"all held", {10, 20, 30}, {true, true, true}, "C C C"},
        {"none held", {10, 20, 30}, {false, false, false}, "F0-3"},
        {"touching fetched runs merge", {10, 20, 30, 40}, {true, false, false, true}, "C F1-3 C"},
        {"a short held gap is fetched", {10, near, 30}, {false, true, false}, "F0-3"},
        {"a long held gap is copied", {10, near + 1, 30}, {false, true, false}, "F0-1 C F2-3"},
        {"several short held runs in a gap", {5, near / 2, near / 2, 5}, {false, true, true, false}, "F0-4"},
        {"held runs at both ends stay copied", {near * 2, 5, near * 2}, {true, false, true}, "C F1-2 C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveIndex index;
        std::vector<std::optional<std::uint64_t>> sources;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            index.runs.push_back({index.length, c.lengths[i], std::string(64, '0')});
            index.length += c.lengths[i];
            sources.push_back(c.held[i] ? std::optional<std::uint64_t>(1000 + i) : std::nullopt);
        }
        std::string steps;
        std::uint64_t covered = 0;
        for (const auto& s : plan_rebuild(index, sources)) {
            if (!steps.empty()) steps += ' ';
            steps += s.fetch ? "F" + std::to_string(s.first_run) + "-" + std::to_string(s.end_run) : "C";
            EXPECT_EQ(s.offset, covered) << "steps write the file in order, without gaps";
            if (!s.fetch) {
                EXPECT_EQ(s.source, 1000 + s.first_run);
            }
            covered += s.length;
        }
        EXPECT_EQ(covered, index.length);
        EXPECT_EQ(steps, c.steps);
    }
}

TEST(ArchiveIndexAddress, FollowsTheArchiveUrlWithTheQueryKept) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h/game.zip", "https://h/game.zip.runs.json"},
        {"https://h/game.zip?v=2", "https://h/game.zip.runs.json?v=2"},
        {"https://h/a/game.zip?x=1&y=?#frag", "https://h/a/game.zip.runs.json?x=1&y=?"},
        {"https://h/game.zip#frag", "https://h/game.zip.runs.json"},
    };
    for (const auto& [archive, index] : cases) EXPECT_EQ(archive_index_url(archive), index) << archive;
}

TEST(ArchiveIndexReader, ReadsWhatTheWriterWritesAndRefusesEveryBrokenRule) {
    const std::string h(64, 'a');
    ArchiveIndex good{"libzip 1.7.3 zlib 1.2.13 deflate 6", 30, h, {{0, 10, h}, {10, 15, h}, {25, 5, h}}};
    const auto read = parse_archive_index(archive_index_text(good));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, good);

    const auto with = [&](const std::string& runs, const std::string& head = R"("format":1,"length":30)") {
        return "{" + head + R"(,"packer":"p","sha256":")" + h + R"(","runs":)" + runs + "}";
    };
    const std::string r10 = "[0,10,\"" + h + "\"]";
    const std::string r20 = "[10,20,\"" + h + "\"]";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"format 2", with("[" + r10 + "," + r20 + "]", R"("format":2,"length":30)")},
        {"no length", with("[" + r10 + "," + r20 + "]", R"("format":1)")},
        {"a gap", with("[" + r10 + R"(,[11,19,")" + h + "\"]]")},
        {"an overlap", with("[" + r10 + R"(,[9,21,")" + h + "\"]]")},
        {"an empty run", with("[" + r10 + R"(,[10,0,")" + h + "\"]," + r20 + "]")},
        {"ends short", with("[" + r10 + "]")},
        {"passes the end", with("[" + r10 + R"(,[10,21,")" + h + "\"]]")},
        {"a length that wraps", with("[" + r10 + R"(,[10,18446744073709551615,")" + h + "\"]]")},
        {"an upper-case digest", with("[" + r10 + R"(,[10,20,")" + std::string(64, 'A') + "\"]]")},
        {"a short digest", with("[" + r10 + R"(,[10,20,"abc"]])")},
        {"a negative offset", with(R"([[-1,10,")" + h + "\"]]")},
        {"a run of four", with(R"([[0,30,")" + h + R"(",1]])")},
        {"no runs", with("[]")},
        {"runs nested deeper", with("[[" + r10 + "]]")},
        {"not an object", "[1]"},
    };
    for (const auto& [what, text] : refused)
        EXPECT_FALSE(parse_archive_index(text).has_value()) << what << ": " << text;
}

}  // namespace
}  // namespace lunvar::install
