// One writer and one launcher per data folder: the locks between real processes (lunvar-cli, a
// child that outlives the lock's holder) and the knock of a later start on the launcher's socket.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "install/data_lock.hpp"
#include "platform/instance.hpp"
#include "platform/spawn.hpp"
#include "support/cli_runner.hpp"
#include "support/support.hpp"

namespace lunvar::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRefused = "outro processo do Lunvar Launcher está gravando nesta pasta";

class DataFolderLocks : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", m_home.path().c_str(), 1);
        fs::create_directories(folder());
    }
    [[nodiscard]] fs::path folder() const { return m_home / "com.lunvar.launcher"; }
    CliRun cli(const std::string& command, const Json& args) {
        return run_cli(LUNVAR_CLI, "invoke " + command + " " + shell_quote(args.dump()),
                       "XDG_DATA_HOME=" + shell_quote(m_home.path().string()) + " ");
    }

    TempDir m_home;
};

TEST_F(DataFolderLocks, EveryWritingCommandOfAnotherProcessIsRefusedAtOnceAndWritesNothing) {
    TempDir elsewhere;  // paths outside the data folder change nothing: the process holds the folder
    fs::create_directories(folder() / "cliente");
    fs::create_directories(elsewhere / "cliente");
    write_file(folder() / "cliente" / "otclient.exe", "game");
    write_file(elsewhere / "cliente" / "keep", "kept");
    auto held = platform::DataFolderLock::try_take(folder());
    ASSERT_TRUE(held.has_value() && held->has_value());

    const struct {
        std::string command;
        Json args;
    } writers[] = {
        {"write_local_version", {{"version", "2.0.0"}, {"hashSha256", "aa"}}},
        {"delete_game_folder", {{"path", (folder() / "cliente").string()}}},
        {"delete_game_folder", {{"path", (elsewhere / "cliente").string()}}},
        {"extract_zip", {{"zipPath", (elsewhere / "none.zip").string()}, {"destPath", (folder() / "x").string()}}},
        {"download_game_update",
         {{"url", "https://127.0.0.1:9/game.zip"},
          {"destPath", (folder() / "game.zip").string()},
          {"expectedSha256", std::string(64, 'a')}}},
    };
    for (const auto& w : writers) {
        const auto run = cli(w.command, w.args);
        ASSERT_EQ(run.status, 1) << w.command;
        ASSERT_EQ(run.lines.size(), 1u) << w.command;
        const auto error = run.lines[0].value("error", std::string());
        EXPECT_NE(error.find("'" + folder().string() + "': " + std::string(kRefused)), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(folder() / "version.json"));
    EXPECT_TRUE(fs::exists(folder() / "cliente" / "otclient.exe"));
    EXPECT_TRUE(fs::exists(elsewhere / "cliente" / "keep"));
    EXPECT_FALSE(fs::exists(folder() / "game.zip.part"));

    // Reading is no writing.
    EXPECT_EQ(cli("read_local_version", Json::object()).status, 0);
    // Once the holder lets go, the next process writes.
    held->reset();
    EXPECT_EQ(cli("write_local_version", {{"version", "2.0.0"}, {"hashSha256", "aa"}}).status, 0);
    EXPECT_TRUE(fs::exists(folder() / "version.json"));
}

TEST_F(DataFolderLocks, AProcessNeverRefusesItself) {
    ASSERT_TRUE(install::hold_data_folder().has_value());
    ASSERT_TRUE(install::hold_data_folder().has_value());
    // ...and holds it for good: another holder is refused.
    auto other = platform::DataFolderLock::try_take(folder());
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->has_value());
}

// A child started while the locks are held (the game, a successor) must not keep them: it
// outlives the launcher, and a lock it held would refuse every later launcher.
TEST_F(DataFolderLocks, NeitherLockIsInheritedByAChild) {
    auto writer = platform::DataFolderLock::try_take(folder());
    auto instance = platform::InstanceLock::try_take(folder());
    ASSERT_TRUE(writer && *writer && instance && *instance);
    ASSERT_TRUE((*instance)->answer_later_starts([] { return true; }).has_value());
    const std::string args[] = {"30"};
    auto child = platform::spawn_detached("/bin/sleep", {}, args);
    ASSERT_TRUE(child.has_value()) << child.error();

    writer->reset();
    instance->reset();
    auto writer_again = platform::DataFolderLock::try_take(folder());
    auto instance_again = platform::InstanceLock::try_take(folder());
    EXPECT_TRUE(writer_again && *writer_again) << "the child kept the writer lock";
    EXPECT_TRUE(instance_again && *instance_again) << "the child kept the instance lock";
    EXPECT_EQ(platform::knock_on_launcher(folder()), platform::Knock::no_answer) << "the child kept the socket";
    EXPECT_EQ(::kill(static_cast<pid_t>(child->id()), SIGKILL), 0);
    (void)child->wait();
}

TEST(LauncherKnock, ALaterStartLearnsWhetherTheLauncherRaisedItsWindow) {
    TempDir home;
    // Longer than a socket address holds: the folder is reached through a descriptor of it.
    const fs::path long_folder = home / std::string(150, 'p') / "com.lunvar.launcher";
    for (const fs::path& folder : {home / "short", long_folder}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(platform::knock_on_launcher(folder), platform::Knock::no_answer) << "nobody there";
        std::atomic<bool> has_window = true;
        std::atomic<int> asked = 0;
        {
            auto held = platform::InstanceLock::try_take(folder);
            ASSERT_TRUE(held && *held);
            auto second = platform::InstanceLock::try_take(folder);
            ASSERT_TRUE(second.has_value());
            EXPECT_FALSE(second->has_value()) << "a second holder of one folder";
            ASSERT_TRUE((*held)
                            ->answer_later_starts([&] {
                                ++asked;
                                return has_window.load();
                            })
                            .has_value());
            EXPECT_EQ(platform::knock_on_launcher(folder), platform::Knock::raised);
            has_window = false;
            EXPECT_EQ(platform::knock_on_launcher(folder), platform::Knock::no_window);
            EXPECT_EQ(asked.load(), 2);
        }
        // Let go: nobody answers, and the next start takes the lock.
        EXPECT_EQ(platform::knock_on_launcher(folder), platform::Knock::no_answer);
        auto next = platform::InstanceLock::try_take(folder);
        EXPECT_TRUE(next && *next);
    }
}

// Takes `Lock` of `folder`: true when taken and a second taker is then refused.
template <class Lock>
std::expected<bool, std::string> take_twice(const fs::path& folder) {
    auto first = Lock::try_take(folder);
    if (!first) return std::unexpected(first.error());
    if (!*first) return false;
    auto second = Lock::try_take(folder);
    return second.has_value() && !second->has_value();
}

// Whatever a crash, a restore or another program left at a lock's name. A regular file is the lock
// whatever its link count; a link, a FIFO or a device is removed by its name (never followed, never
// opened) and an empty folder removed; anything else fails with its text. Never "alone" by mistake:
// after each take, a second taker of the same folder is refused.
TEST(PlantedLockFiles, LeftoversAtALocksNameAreReplacedAndNothingElseIsTouched) {
    using Take = std::expected<bool, std::string> (*)(const fs::path&);
    const struct {
        const char* name;
        Take take;
    } locks[] = {{"writer.lock", take_twice<platform::DataFolderLock>},
                 {"instance.lock", take_twice<platform::InstanceLock>}};
    const struct {
        const char* what;
        std::function<void(const fs::path& at, const fs::path& outside)> plant;
        bool replaced;  // false: the regular file stays the lock
    } planted[] = {
        {"a link to a file elsewhere", [](auto& at, auto& outside) { fs::create_symlink(outside / "target", at); },
         true},
        {"a link to nothing", [](auto& at, auto& outside) { fs::create_symlink(outside / "none", at); }, true},
        {"a link to a folder", [](auto& at, auto& outside) { fs::create_symlink(outside, at); }, true},
        {"a link to itself", [](auto& at, auto&) { fs::create_symlink(at.filename(), at); }, true},
        {"a FIFO", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, true},
        {"an empty folder", [](auto& at, auto&) { fs::create_directory(at); }, true},
        {"a hard link to a file elsewhere",
         [](auto& at, auto& outside) { fs::create_hard_link(outside / "target", at); }, false},
    };
    for (const auto& lock : locks) {
        for (const auto& p : planted) {
            SCOPED_TRACE(std::string(lock.name) + " is " + p.what);
            TempDir home, outside;
            write_file(outside / "target", "kept");
            const fs::path folder = home / "com.lunvar.launcher";
            fs::create_directories(folder);
            const fs::path at = folder / lock.name;
            p.plant(at, outside.path());
            const auto taken = lock.take(folder);
            ASSERT_TRUE(taken.has_value()) << taken.error();
            EXPECT_TRUE(*taken) << "taken, and a second taker refused";
            EXPECT_EQ(read_file(outside / "target"), "kept");
            EXPECT_EQ(fs::hard_link_count(outside / "target"), p.replaced ? 1u : 2u);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        }
        // A device is removed by its name, never opened: one like /dev/null, where the system allows making it.
        {
            SCOPED_TRACE(std::string(lock.name) + " is a device");
            TempDir home;
            const fs::path folder = home / "com.lunvar.launcher";
            fs::create_directories(folder);
            const fs::path at = folder / lock.name;
            if (::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
                const auto taken = lock.take(folder);
                ASSERT_TRUE(taken.has_value()) << taken.error();
                EXPECT_TRUE(*taken);
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
            }
        }
        // A folder with something in it is no leftover to remove: it fails with its text and stays.
        {
            SCOPED_TRACE(std::string(lock.name) + " is a folder with a file");
            TempDir home;
            const fs::path folder = home / "com.lunvar.launcher";
            fs::create_directories(folder / lock.name);
            write_file(folder / lock.name / "keep", "kept");
            const auto taken = lock.take(folder);
            ASSERT_FALSE(taken.has_value());
            EXPECT_NE(taken.error().find("Is a directory"), std::string::npos) << taken.error();
            EXPECT_EQ(read_file(folder / lock.name / "keep"), "kept");
        }
    }
}

// A held lock file is never removed, whatever its name's link count: a second process would then
// lock a new file while the first holds the old one.
TEST_F(DataFolderLocks, AHeldLockWithASecondNameStaysHeld) {
    TempDir outside;
    auto writer = platform::DataFolderLock::try_take(folder());
    auto instance = platform::InstanceLock::try_take(folder());
    ASSERT_TRUE(writer && *writer && instance && *instance);
    fs::create_hard_link(folder() / "writer.lock", outside / "writer.lock");
    fs::create_hard_link(folder() / "instance.lock", outside / "instance.lock");
    const auto run = cli("write_local_version", {{"version", "2.0.0"}, {"hashSha256", "aa"}});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_NE(run.lines[0].value("error", std::string()).find(kRefused), std::string::npos);
    auto instance_again = platform::InstanceLock::try_take(folder());
    ASSERT_TRUE(instance_again.has_value()) << instance_again.error();
    EXPECT_FALSE(instance_again->has_value());
    EXPECT_EQ(fs::hard_link_count(folder() / "writer.lock"), 2u);
    EXPECT_EQ(fs::hard_link_count(folder() / "instance.lock"), 2u);
}

// A launcher started as root: its lock file and socket refuse a player's start. That start is never
// "alone" (two launchers of one folder) and learns at once that it cannot reach the other.
TEST(LauncherKnock, ALockThatAccessRightsRefuseIsNeverFree) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand for a launcher started as root";
    TempDir home;
    const fs::path folder = home / "com.lunvar.launcher";
    fs::create_directories(folder);
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const mode_t mask = ::umask(022);
    auto held = platform::InstanceLock::try_take(folder);
    ASSERT_TRUE(held && *held);
    ASSERT_TRUE((*held)->answer_later_starts([] { return true; }).has_value());
    ::umask(mask);
    // The player's start, as another user. Its outcome: 0 refused and not taken, 1 taken, 2 error,
    // plus 10 when its knock learned it was refused.
    const auto as_player = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(99);
            auto taken = platform::InstanceLock::try_take(folder);
            const int outcome = !taken ? 2 : *taken ? 1 : 0;
            const bool refused = platform::knock_on_launcher(folder) == platform::Knock::refused;
            ::_exit(outcome + (refused ? 10 : 0));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(as_player(), 10) << "not taken, and the knock refused";
    // Let go, the root-owned file stays: still never taken as free, since this start cannot lock it.
    held->reset();
    EXPECT_EQ(as_player(), 0);
}

// A holder that never accepts: a stopped launcher whose queue the knocks of earlier starts filled,
// or a planted listener. The knock gives up within its bound instead of waiting for ever.
TEST(LauncherKnock, AListenerThatNeverAcceptsCostsAtMostTheBound) {
    TempDir home;
    const fs::path folder = home / "com.lunvar.launcher";
    fs::create_directories(folder);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "instance.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // Fill its queue, so that a blocking connect would wait for an accept that never comes.
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_LT(queued.size(), 64u) << "the queue never filled";
    // In a child, so that a knock that hangs fails this test instead of holding it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(platform::knock_on_launcher(folder) == platform::Knock::no_answer ? 0 : 1);
    int status = 0;
    const auto started = std::chrono::steady_clock::now();
    while (::waitpid(child, &status, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        ::usleep(50'000);
    }
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the knock still waited after 20 s";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the knock answers no_answer";
    }
    for (int fd : queued) ::close(fd);
    ::close(listener);
}

}  // namespace
}  // namespace lunvar::test
