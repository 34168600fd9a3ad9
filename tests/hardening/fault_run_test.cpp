// Fault runs through lunvar-cli, a real process: a file system that fills up, a launcher killed
// with SIGKILL half-way through, and a server that compresses what it sends. The player's
// state must come out whole in each: the old record, no stray .part, and a repeat of the same
// call that reaches the right end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/https_server.hpp"
#include "support/support.hpp"

namespace lunvar::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kNoSpace = "No space left on device (os error 28)";

// A lunvar-cli process with its standard output read line by line.
class Cli {
public:
    Cli(const std::vector<std::string>& args, const fs::path& data_home) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            setenv("XDG_DATA_HOME", data_home.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(LUNVAR_CLI)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(LUNVAR_CLI, argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
    }
    ~Cli() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }

    // The next line, or nothing at the end of the output.
    std::optional<std::string> line() {
        for (;;) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string one = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return one;
            }
            char chunk[4096];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The final {"result":…} or {"error":…} line, after the events.
    Json outcome() {
        while (auto one = line()) {
            const Json parsed = Json::parse(*one);
            if (!parsed.contains("event")) return parsed;
        }
        return Json();
    }

    void kill_hard() {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the process ended before the kill";
    }

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

Json run_cli(const std::vector<std::string>& args, const fs::path& data_home) { return Cli(args, data_home).outcome(); }

// A small tmpfs mounted by the test, so that "disk full" is real and fast. Mounting needs
// privileges a sandbox may withhold; the tests that need one are skipped then.
class Tmpfs {
public:
    explicit Tmpfs(const fs::path& where, std::size_t bytes) : m_path(where) {
        fs::create_directories(where);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        m_mounted = mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!m_mounted) m_error = std::strerror(errno);
    }
    ~Tmpfs() {
        if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

    // Fills the remaining space with one file until the system says there is no more.
    void fill(const fs::path& name) const {
        const int fd = open((m_path / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'F');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        // Fill the last partial block too.
        while (write(fd, "F", 1) > 0) {
        }
        close(fd);
    }

private:
    fs::path m_path;
    bool m_mounted = false;
    std::string m_error;
};

std::string sha256_of(const fs::path& file) {
    const TempDir dir;
    const auto out = dir / "sum";
    EXPECT_EQ(run_shell("sha256sum '" + file.string() + "' | cut -c1-64 | tr -d '\\n' > '" + out.string() + "'"), 0);
    return read_file(out);
}

class FaultRuns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_files = new TempDir;
        // 3 MiB of a pattern that does not compress to nothing, so that gzip changes it.
        std::string body;
        for (std::uint64_t i = 0; body.size() < 3u * 1024 * 1024; ++i) body += std::to_string(i * 7919) + ",";
        body.resize(3u * 1024 * 1024);
        write_file(s_files->path() / "game.zip", body);
        s_server = new HttpsTestServer(s_files->path());
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_files;
    }

    static std::vector<std::string> download_args(const std::string& path, const fs::path& dest,
                                                  const std::string& sha) {
        const Json args{{"url", s_server->url(path)}, {"destPath", dest.string()}, {"expectedSha256", sha}};
        return {"invoke", "download_game_update", args.dump(), "--trust-ca", test_ca().ca_pem.string()};
    }
    static fs::path served() { return s_files->path() / "game.zip"; }

    TempDir m_dir;
    static inline TempDir* s_files = nullptr;
    static inline HttpsTestServer* s_server = nullptr;
};

TEST_F(FaultRuns, DownloadThatCannotFitIsRefusedBeforeAnythingIsWritten) {
    const Tmpfs disk(m_dir / "small", 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const auto dest = m_dir / "small" / "game.zip";
    // The previous archive (it stays beside the new one until the end) and a stale record of an
    // unfinished transfer: one page of the tmpfs each.
    write_file(dest, "the previous archive");
    write_file(dest.string() + ".part.json", "a record of another transfer");

    const Json outcome = run_cli(download_args("/files/game.zip", dest, sha256_of(served())), m_dir.path());
    EXPECT_EQ(outcome, Json({{"error", "Espaço insuficiente em '" + (m_dir / "small").string() +
                                           "': são necessários 3.0 MB e há 1016.0 KB livres"}}));
    EXPECT_EQ(read_file(dest), "the previous archive");
    EXPECT_EQ(read_file(dest.string() + ".part.json"), "a record of another transfer");
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
}

TEST_F(FaultRuns, DownloadOntoAFullDiskFailsWithTheWriteTextAndLeavesNoPart) {
    const Tmpfs disk(m_dir / "small", 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const auto dest = m_dir / "small" / "game.zip";

    // Without an announced length nothing can be compared first: the disk fills up on the way.
    const Json outcome = run_cli(download_args("/chunked/game.zip", dest, sha256_of(served())), m_dir.path());
    ASSERT_TRUE(outcome.contains("error")) << outcome.dump();
    const std::string error = outcome["error"];
    // A write handed to the background writer is reported by the next write or by the flush.
    EXPECT_TRUE(error == "Falha ao gravar chunk em disco: " + std::string(kNoSpace) ||
                error == "Falha ao sincronizar arquivo com disco: " + std::string(kNoSpace))
        << error;
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
}

TEST_F(FaultRuns, VersionWriteOnAFullDiskKeepsTheOldRecord) {
    const Tmpfs disk(m_dir / "data", 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const Json old_record{{"version", "1.0.0"}, {"hash_sha256", "aa"}};
    ASSERT_EQ(run_cli({"invoke", "write_local_version", R"({"version":"1.0.0","hashSha256":"aa"})"}, m_dir / "data"),
              Json({{"result", nullptr}}));
    disk.fill("filler");

    const Json failed =
        run_cli({"invoke", "write_local_version", R"({"version":"2.0.0","hashSha256":"bb"})"}, m_dir / "data");
    EXPECT_EQ(failed, Json({{"error", "Falha ao salvar version.json: " + std::string(kNoSpace)}}));
    EXPECT_EQ(run_cli({"invoke", "read_local_version"}, m_dir / "data"), Json({{"result", old_record}}));
    // Nothing half-written stays beside the record (the writers' lock file is the folder's own).
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir / "data" / "com.lunvar.launcher")) {
        if (entry.path().filename() != "writer.lock") names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"version.json"});
}

TEST_F(FaultRuns, ExtractionOntoAFullDiskFailsWithTheWriteText) {
    const Tmpfs disk(m_dir / "small", 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const auto archive = m_dir / "game.zip";
    ASSERT_EQ(run_shell("python3 -c \"import zipfile, os; z = zipfile.ZipFile('" + archive.string() +
                        "', 'w', zipfile.ZIP_DEFLATED); z.writestr('small.txt', b'ok'); "
                        "z.writestr('data/big.bin', os.urandom(1024 * 1024)); "
                        "z.writestr('later/after.txt', b'after'); z.close()\""),
              0);
    const auto dest = m_dir / "small" / "cliente";
    // A sparse file of the entry's size where it goes: the room it seems to offer is not there,
    // so the check before writing passes and the disk fills up half-way, as when another
    // program takes the room meanwhile.
    fs::create_directories(dest / "data");
    write_file(dest / "data" / "big.bin", "");
    fs::resize_file(dest / "data" / "big.bin", 1024 * 1024);

    const Json outcome =
        run_cli({"invoke", "extract_zip", Json{{"zipPath", archive.string()}, {"destPath", dest.string()}}.dump()},
                m_dir.path());
    EXPECT_EQ(
        outcome,
        Json({{"error", "Falha ao gravar '" + (dest / "data" / "big.bin").string() + "': " + std::string(kNoSpace)}}));
    EXPECT_EQ(read_file(dest / "small.txt"), "ok");
    // The entry behind the failing one may already have been made on another thread; it is gone.
    EXPECT_FALSE(fs::exists(dest / "later"));
    EXPECT_TRUE(fs::exists(archive));
}

// The archive of ExtractionOntoAFullDisk...: 2 + 1048576 + 5 bytes of entries.
fs::path make_game_archive(const fs::path& archive) {
    EXPECT_EQ(run_shell("python3 -c \"import zipfile, os; z = zipfile.ZipFile('" + archive.string() +
                        "', 'w', zipfile.ZIP_DEFLATED); z.writestr('small.txt', b'ok'); "
                        "z.writestr('data/big.bin', os.urandom(1024 * 1024)); "
                        "z.writestr('later/after.txt', b'after'); z.close()\""),
              0);
    return archive;
}

Json extract_with_cli(const fs::path& archive, const fs::path& dest, const fs::path& data_home) {
    return run_cli({"invoke", "extract_zip", Json{{"zipPath", archive.string()}, {"destPath", dest.string()}}.dump()},
                   data_home);
}

TEST_F(FaultRuns, ExtractionThatCannotFitIsRefusedBeforeAnythingIsWritten) {
    const Tmpfs disk(m_dir / "small", 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const auto archive = make_game_archive(m_dir / "game.zip");
    write_file(m_dir / "small" / "keep.txt", "already here");
    const auto dest = m_dir / "small" / "cliente";

    EXPECT_EQ(extract_with_cli(archive, dest, m_dir.path()),
              Json({{"error",
                     "Espaço insuficiente em '" + dest.string() + "': são necessários 1.0 MB e há 252.0 KB livres"}}));
    EXPECT_FALSE(fs::exists(dest)) << "not even the first, small entry";
    EXPECT_EQ(read_file(m_dir / "small" / "keep.txt"), "already here");
}

TEST_F(FaultRuns, ExtractionOverAnInstalledGameReusesItsRoom) {
    // Room for one copy of the game and a little more, not for two.
    const Tmpfs disk(m_dir / "small", 1536 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const auto archive = make_game_archive(m_dir / "game.zip");
    const auto dest = m_dir / "small" / "cliente";
    ASSERT_EQ(extract_with_cli(archive, dest, m_dir.path()), Json({{"result", nullptr}}));

    // A damaged installation, repaired by unpacking over it: a file gone (quarantined), one
    // overwritten in place. About 0.5 MB is free, less than the archive holds, more than the
    // unpacking adds.
    const std::string original = read_file(dest / "data" / "big.bin");
    fs::remove(dest / "small.txt");
    write_file(dest / "data" / "big.bin", std::string(original.size(), 'D'));
    EXPECT_EQ(extract_with_cli(archive, dest, m_dir.path()), Json({{"result", nullptr}}));
    EXPECT_EQ(read_file(dest / "small.txt"), "ok");
    EXPECT_EQ(read_file(dest / "data" / "big.bin"), original);
}

TEST_F(FaultRuns, KilledDownloadIsCompletedByTheSameCallAgain) {
    const auto dest = m_dir / "game.zip";
    write_file(dest, "the previous archive");
    // 4 MiB in 8 pieces with pauses between them: long enough to be killed after the first.
    const std::string slow = "/slow?size=4194304&pieces=8&delay_ms=300";
    const auto expected = m_dir / "expected.bin";
    ASSERT_EQ(run_shell("python3 -c \"import sys; p = bytes(range(256)) * 4096; "
                        "sys.stdout.buffer.write(p[:524288] * 8)\" > '" +
                        expected.string() + "'"),
              0);
    const std::string sha = sha256_of(expected);
    {
        Cli cli(download_args(slow, dest, sha), m_dir.path());
        const auto first = cli.line();
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(Json::parse(*first)["event"], "game-download-progress") << *first;
        cli.kill_hard();
    }
    // The killed run may leave its .part; the old archive is untouched.
    EXPECT_EQ(read_file(dest), "the previous archive");

    EXPECT_EQ(Cli(download_args(slow, dest, sha), m_dir.path()).outcome(), Json({{"result", nullptr}}));
    EXPECT_EQ(read_file(dest), read_file(expected));
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
}

TEST_F(FaultRuns, KilledExtractionIsCompletedByTheSameCallAgain) {
    const auto archive = m_dir / "game.zip";
    // Many files, so that the kill lands between the first and the last.
    ASSERT_EQ(run_shell("python3 -c \"import zipfile; z = zipfile.ZipFile('" + archive.string() +
                        "', 'w', zipfile.ZIP_DEFLATED)\n"
                        "for i in range(4000): z.writestr('data/%04d.bin' % i, (b'%06d' % i) * 4000)\n"
                        "z.close()\""),
              0);
    const auto dest = m_dir / "cliente";
    const auto args = std::vector<std::string>{"invoke", "extract_zip",
                                               Json{{"zipPath", archive.string()}, {"destPath", dest.string()}}.dump()};
    {
        Cli cli(args, m_dir.path());
        // Kill once the first files are there.
        while (!fs::exists(dest / "data" / "0001.bin")) {
            ASSERT_EQ(waitpid(cli.pid(), nullptr, WNOHANG), 0) << "the extraction ended before it could be killed";
            usleep(1000);
        }
        cli.kill_hard();
    }
    EXPECT_FALSE(fs::exists(dest / "data" / "3999.bin")) << "the kill came too late to test anything";

    EXPECT_EQ(Cli(args, m_dir.path()).outcome(), Json({{"result", nullptr}}));
    for (const int i : {0, 1, 1234, 3999}) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.bin", i);
        char piece[8];
        std::snprintf(piece, sizeof piece, "%06d", i);
        std::string content;
        for (int k = 0; k < 4000; ++k) content += piece;
        EXPECT_EQ(read_file(dest / "data" / name), content) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dest / "data"), fs::directory_iterator()), 4000);
}

TEST_F(FaultRuns, KilledVersionWritesLeaveEitherRecordNeverABrokenOne) {
    const Json old_record{{"version", "1.0.0"}, {"hash_sha256", "aa"}};
    const Json new_record{{"version", "2.0.0"}, {"hash_sha256", "bb"}};
    const std::vector<std::string> write_new{"invoke", "write_local_version",
                                             R"({"version":"2.0.0","hashSha256":"bb"})"};
    // The kill lands at a different point of the write each round, from before the process
    // has started its work to after it has finished.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(run_cli({"invoke", "write_local_version", R"({"version":"1.0.0","hashSha256":"aa"})"}, m_dir.path()),
                  Json({{"result", nullptr}}));
        {
            Cli cli(write_new, m_dir.path());
            usleep(static_cast<useconds_t>(round * 4000));
            kill(cli.pid(), SIGKILL);
        }
        const Json read = run_cli({"invoke", "read_local_version"}, m_dir.path());
        ASSERT_TRUE(read == Json({{"result", old_record}}) || read == Json({{"result", new_record}})) << read.dump();
    }
    EXPECT_EQ(run_cli(write_new, m_dir.path()), Json({{"result", nullptr}}));
    EXPECT_EQ(run_cli({"invoke", "read_local_version"}, m_dir.path()), Json({{"result", new_record}}));
}

TEST_F(FaultRuns, CompressedAnswerIsHashedAsSentNeverDecoded) {
    const auto dest = m_dir / "game.zip";
    const auto gzipped = m_dir / "sent.gz";
    ASSERT_EQ(run_shell("python3 -c \"import gzip, sys; sys.stdout.buffer.write(gzip.compress(open('" +
                        served().string() + "', 'rb').read(), mtime=0))\" > '" + gzipped.string() + "'"),
              0);
    const std::string plain_sha = sha256_of(served());
    const std::string sent_sha = sha256_of(gzipped);
    ASSERT_NE(plain_sha, sent_sha);

    // The digest of the decoded file does not match what was sent.
    EXPECT_EQ(
        run_cli(download_args("/gzip/game.zip", dest, plain_sha), m_dir.path()),
        Json({{"error", "Falha na verificação SHA-256.\n  Esperado: " + plain_sha + "\n  Recebido: " + sent_sha}}));
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));

    // The bytes as sent are what lands on disk.
    EXPECT_EQ(run_cli(download_args("/gzip/game.zip", dest, sent_sha), m_dir.path()), Json({{"result", nullptr}}));
    EXPECT_EQ(read_file(dest), read_file(gzipped));
}

}  // namespace
}  // namespace lunvar::test
