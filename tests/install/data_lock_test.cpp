// One writer and one launcher per data folder: the locks between real processes (lunvar-cli, a
// child that outlives the lock's holder) and the knock of a later start on the launcher's socket.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <string>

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

}  // namespace
}  // namespace lunvar::test
