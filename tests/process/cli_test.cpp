// The three game process commands through lunvar-cli, as an operator runs them: the same
// bridge and argument decoding as the window, a real game, separate runs of the program.
#include <gtest/gtest.h>

#include "context.hpp"
#include "game_process.hpp"
#include "support/cli_runner.hpp"
#include "support/support.hpp"

namespace lunvar::process {
namespace {

using test::shell_quote;
using test::TempDir;

// Runs the program once and returns its exit status and its output lines as JSON. The name and
// arguments are quoted for the shell, but options is appended as it stands, so it must already be
// fit for a command line.
test::CliRun invoke(const std::string& name, const Json& args, const std::string& options = "") {
    return test::run_cli(LUNVAR_CLI,
                         "invoke " + shell_quote(name) + " " + shell_quote(args.dump()) + " --timeout 60 " + options);
}

const Json kNullResult = Json{{"result", nullptr}};
const Json kExited = Json{{"event", "game-exited"}, {"payload", nullptr}};

TEST(ProcessCommandsCli, LaunchesAGameAndReportsItsExit) {
    TempDir dir;
    // The spaces and the accented letter in the path check that it survives the shell, the JSON
    // and the launch.
    const auto game = test::make_game(dir / "Jogos do Usuário" / "cliente", "otclient.exe", "exit 9");
    test::write_file(game.parent_path() / "input.txt", "dados");

    const auto run = invoke("launch_game", {{"exePath", game.string()}}, "--wait-event game-exited");
    EXPECT_EQ(run.status, 0);
    // The event line is expected before the result line. The game's exit code 9 shows up neither
    // in the payload nor in the program's own status, which stays 0.
    EXPECT_EQ(run.lines, (std::vector<Json>{kExited, kNullResult}));
    EXPECT_EQ(test::read_file(game.parent_path() / "output.txt"), "dados");

    const auto refused = invoke("launch_game", {{"exePath", ""}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.lines, (std::vector<Json>{{{"error", "Caminho de executável inválido: ''"}}}));
}

// The game outlives the lunvar-cli run that started it; later runs find it and end it.
TEST(ProcessCommandsCli, FindsAndEndsAGameStartedByAnEarlierRun) {
    TempDir dir;
    // Later runs find the game by its name alone, so the name has to be unique or another game's
    // process could be counted or ended.
    const std::string exe = "Lunvar Cli " + test::unique_suffix() + ".exe";
    const auto game = test::make_game(dir.path(), exe, "sleep");

    const auto launched = invoke("launch_game", {{"exePath", game.string()}});
    ASSERT_EQ(launched.status, 0);
    EXPECT_EQ(launched.lines, std::vector<Json>{kNullResult});
    const auto pid = test::wait_for_number(dir / "pid.txt");
    ASSERT_TRUE(pid);

    struct Step {
        const char* command;
        int status;
        Json line;
    };
    // The order matters, as each step relies on what the one before left: running, ended, no
    // longer running, and then nothing left to end, which is an error with status 1.
    const std::vector<Step> steps = {
        {"is_process_running", 0, {{"result", true}}},
        {"kill_game_process", 0, kNullResult},
        {"is_process_running", 0, {{"result", false}}},
        {"kill_game_process", 1, {{"error", "taskkill falhou para o processo '" + exe + "' (código: 128)"}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        const auto run = invoke(step.command, {{"processName", exe}});
        EXPECT_EQ(run.status, step.status);
        EXPECT_EQ(run.lines, std::vector<Json>{step.line});
        // Only the kill that succeeded is followed up, this time by pid, to confirm that the
        // process itself has ended.
        if (std::string_view(step.command) == "kill_game_process" && step.status == 0) {
            EXPECT_TRUE(test::wait_until_ended(*pid));
        }
    }
}

}  // namespace
}  // namespace lunvar::process
