// launch_game with real child processes: the path checks, the working folder, and one
// "game-exited" per started game whatever its exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "game_process.hpp"
#include "platform/os_error.hpp"
#include "process/commands.hpp"
#include "support/support.hpp"

namespace lunvar::process {
namespace {

using test::TempDir;

TEST(LaunchGame, RefusesPathsItCannotStartAndStartsNothing) {
    TempDir dir;
    auto app = test::make_app();
    test::write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    std::filesystem::create_directory(dir / "a-folder");
    const std::string missing = (dir / "cliente" / "otclient.exe").string();
    const std::string folder = (dir / "a-folder").string();
    const std::string plain_file = (dir / "not-executable").string();

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Caminho de executável inválido: ''"},
        {"/", "Caminho de executável inválido: '/'"},
        {"//", "Caminho de executável inválido: '//'"},
        {missing, "Falha ao iniciar '" + missing + "': " + platform::os_error_text(ENOENT)},
        {folder, "Falha ao iniciar '" + folder + "': " + platform::os_error_text(EACCES)},
        {plain_file, "Falha ao iniciar '" + plain_file + "': " + platform::os_error_text(EACCES)},
    };
    for (const auto& [path, text] : cases) {
        SCOPED_TRACE(path);
        const auto result = launch_game(app.handle, path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), text);
    }

    // None of them left a watcher behind: a real game after them brings exactly one event.
    const auto game = test::make_game(dir / "ok", "game", "exit 0");
    ASSERT_TRUE(launch_game(app.handle, game.string()).has_value());
    ASSERT_TRUE(app.sink.wait_for(1));
    EXPECT_EQ(app.sink.events().size(), 1u);
}

struct GameCase {
    std::string folder;
    std::string exe;
    int exit_code;
};

TEST(LaunchGame, StartsEachGameInItsFolderAndReportsEachExit) {
    TempDir dir;
    auto app = test::make_app();
    const std::vector<GameCase> cases = {
        {"cliente", "otclient.exe", 0},
        {"cliente2", "otclient.exe", 7},
        {"Jogos do Usuário/Ñandú 游戏", "Cliente Lunvar é.exe", 255},
    };
    for (const auto& c : cases) {
        const auto exe = test::make_game(dir / c.folder, c.exe, "exit " + std::to_string(c.exit_code));
        test::write_file(dir / c.folder / "input.txt", "arquivo de " + c.folder);
        const auto result = launch_game(app.handle, exe.string());
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, nullptr);
    }

    ASSERT_TRUE(app.sink.wait_for(cases.size()));
    for (const auto& [event, payload] : app.sink.events()) {
        EXPECT_EQ(event, "game-exited");
        EXPECT_EQ(payload, nullptr);
    }
    // Each game read its own input.txt by a relative name: its working folder is its own.
    for (const auto& c : cases) {
        EXPECT_EQ(test::read_file(dir / c.folder / "output.txt"), "arquivo de " + c.folder) << c.folder;
    }
}

// A path without a folder part is taken from the launcher's own working folder, as is the
// folder a relative path names; neither is looked up in PATH.
TEST(LaunchGame, TakesBareAndRelativeNamesFromTheLauncherFolder) {
    TempDir dir;
    auto app = test::make_app();
    test::make_game(dir.path(), "game", "exit 0");
    test::write_file(dir / "input.txt", "bare");
    test::make_game(dir / "sub", "game", "exit 0");
    test::write_file(dir / "sub" / "input.txt", "relative");

    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const auto bare = launch_game(app.handle, "game");
    const auto relative = launch_game(app.handle, "sub/game");
    const auto absent = launch_game(app.handle, "sh");
    std::filesystem::current_path(before);

    ASSERT_TRUE(bare.has_value()) << bare.error();
    ASSERT_TRUE(relative.has_value()) << relative.error();
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error(), "Falha ao iniciar 'sh': " + platform::os_error_text(ENOENT));
    ASSERT_TRUE(app.sink.wait_for(2));
    EXPECT_EQ(test::read_file(dir / "output.txt"), "bare");
    EXPECT_EQ(test::read_file(dir / "sub" / "output.txt"), "relative");
}

}  // namespace
}  // namespace lunvar::process
