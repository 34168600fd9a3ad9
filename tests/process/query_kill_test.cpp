// is_process_running and kill_game_process against real processes found through /proc.
#include <gtest/gtest.h>

#include "game_process.hpp"
#include "process/commands.hpp"
#include "support/support.hpp"

namespace lunvar::process {
namespace {

using test::TempDir;

// Changes only the bytes a to z, so the bytes of a UTF-8 letter outside ASCII pass through:
// "Cliente Ção" becomes "CLIENTE ÇãO".
std::string ascii_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

struct Query {
    std::string name;
    bool running;
};

// Image names of the kinds a user meets: mixed case, blanks and parentheses (which also
// sit in /proc/PID/stat's comm field), letters outside ASCII; all longer than the 15
// bytes the kernel keeps of a name.
class RunningGame : public testing::TestWithParam<std::string> {};

// Takes one game through its whole life: launch, pid file, queries, kill, exit event. The kill
// uses the upper-case name, so it must fold case just as the query does.
TEST_P(RunningGame, IsFoundIgnoringAsciiCaseThenKilled) {
    TempDir dir;
    auto app = test::make_app();
    // The suffix keeps the name apart from games of other tests running at the same time, which a
    // query or kill by image name would otherwise hit.
    const std::string exe = GetParam() + " " + test::unique_suffix() + ".exe";
    const auto path = test::make_game(dir / "cliente", exe, "sleep");
    ASSERT_TRUE(launch_game(app.handle, path.string()).has_value());
    const auto pid = test::wait_for_number(dir / "cliente" / "pid.txt");
    ASSERT_TRUE(pid);
    EXPECT_EQ(test::session_of(*pid), *pid) << "the game leads a session of its own";

    // For "OTClient 5-0.exe" the third query is "lient 5-0.exe" and the fourth "OTClient
    // 5-0.exex"; both must miss. The empty name is true without matching any image.
    const std::vector<Query> queries = {
        // Only an exact image name (ASCII case aside) lists a process, as the Windows tool's
        // filter does; a part of the name is another image.
        {exe, true}, {ascii_upper(exe), true}, {exe.substr(3), false}, {exe + "x", false}, {"", true},
    };
    for (const auto& q : queries) {
        const auto result = is_process_running(q.name);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, q.running) << q.name;
    }

    const auto killed = kill_game_process(ascii_upper(exe));
    ASSERT_TRUE(killed.has_value()) << killed.error();
    EXPECT_EQ(*killed, nullptr);
    ASSERT_TRUE(app.sink.wait_for(1)) << "the watcher reports the killed game";
    // No polling is needed here: the event comes only once the game has exited, and a zombie
    // counts as ended.
    EXPECT_TRUE(test::process_ended(*pid));
    // Comparing the whole result with false also fails when the query returns an error.
    EXPECT_EQ(is_process_running(exe), false);
}

// Cases are labelled by index because a test name may not hold the blanks, parentheses and
// non-ASCII letters of these values.
INSTANTIATE_TEST_SUITE_P(Names, RunningGame, testing::Values("OTClient", "Lunvar Game (Beta) 2", "Cliente Ção 游戏"),
                         [](const auto& info) { return "Name" + std::to_string(info.index); });

// The first query changes only ASCII letters and matches. The second writes ç for Ç and the third
// à for ã, and either one is enough to miss.
TEST(IsProcessRunning, FoldsOnlyAsciiCase) {
    TempDir dir;
    auto app = test::make_app();
    const std::string suffix = test::unique_suffix();
    const std::string exe = "Jogo Ção " + suffix;
    ASSERT_TRUE(launch_game(app.handle, test::make_game(dir.path(), exe, "sleep").string()).has_value());
    ASSERT_TRUE(test::wait_for_number(dir / "pid.txt"));

    const std::vector<Query> queries = {
        {"JOGO Ção " + suffix, true},
        {"jogo ção " + suffix, false},
        {"JOGO ÇÃO " + suffix, false},
    };
    for (const auto& q : queries) EXPECT_EQ(is_process_running(q.name), q.running) << q.name;

    // The "sleep" game ends only when killed, so the test has to end it and then see its exit
    // reported.
    ASSERT_TRUE(kill_game_process(exe).has_value());
    ASSERT_TRUE(app.sink.wait_for(1));
}

TEST(IsProcessRunning, AgreesWithKillOnANameThatOnlyContainsTheGamesName) {
    // Only "x{name}.bak" runs: the query must not see the game where the kill finds none.
    TempDir dir;
    auto app = test::make_app();
    const std::string exe = "otclient " + test::unique_suffix() + ".exe";
    ASSERT_TRUE(launch_game(app.handle, test::make_game(dir.path(), "x" + exe + ".bak", "sleep").string()).has_value());
    const auto pid = test::wait_for_number(dir / "pid.txt");
    ASSERT_TRUE(pid);

    EXPECT_EQ(is_process_running(exe), false);
    const auto killed = kill_game_process(exe);
    ASSERT_FALSE(killed.has_value());
    EXPECT_EQ(killed.error(), "taskkill falhou para o processo '" + exe + "' (código: 128)");
    // The refused kill must leave the longer-named game alive, which shows that it did not match
    // by substring.
    EXPECT_FALSE(test::process_ended(*pid));

    // The full name does match, so this both ends the game and shows that the earlier refusal was
    // about the name.
    ASSERT_TRUE(kill_game_process("x" + exe + ".bak").has_value());
    ASSERT_TRUE(app.sink.wait_for(1));
}

TEST(IsProcessRunning, AnswersFalseForANameNothingRunsUnder) {
    // Both elements are spelled as std::string because the loop needs a list of one element type.
    for (const std::string& name :
         {"lunvar-absent " + test::unique_suffix() + ".exe", std::string("lunvar-absent.exe")}) {
        const auto result = is_process_running(name);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, false) << name;
    }
}

// Two folders hold the same image name, so a single kill has four processes to end: two games and
// one child of each.
TEST(KillGameProcess, EndsEveryInstanceWithItsChildren) {
    TempDir dir;
    auto app = test::make_app();
    const std::string exe = "LunvarTree " + test::unique_suffix() + ".exe";
    std::vector<long> pids;
    for (const char* folder : {"one", "two"}) {
        ASSERT_TRUE(launch_game(app.handle, test::make_game(dir / folder, exe, "tree").string()).has_value());
        const auto parent = test::wait_for_number(dir / folder / "pid.txt");
        const auto child = test::wait_for_number(dir / folder / "child.pid");
        ASSERT_TRUE(parent && child);
        pids.insert(pids.end(), {*parent, *child});
    }
    // Without this check, a process that had died early would pass the test as if the kill had
    // ended it.
    for (const long pid : pids) ASSERT_FALSE(test::process_ended(pid)) << pid;

    const auto killed = kill_game_process(exe);
    ASSERT_TRUE(killed.has_value()) << killed.error();
    EXPECT_EQ(*killed, nullptr);
    // One event for each launched game and none for the children, so their end has to be polled
    // for afterwards.
    ASSERT_TRUE(app.sink.wait_for(2));
    // The children ran /bin/sleep, a name of their own: only the tree rule reaches them.
    for (const long pid : pids) EXPECT_TRUE(test::wait_until_ended(pid)) << pid;
}

TEST(KillGameProcess, FailsWithTaskkillsCodeWhenNothingMatches) {
    // The empty name is where query and kill part: is_process_running("") is true, yet killing ""
    // matches nothing and fails with 128.
    const std::vector<std::string> names = {"lunvar-absent " + test::unique_suffix() + ".exe", ""};
    for (const auto& name : names) {
        const auto result = kill_game_process(name);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "taskkill falhou para o processo '" + name + "' (código: 128)");
    }
}

}  // namespace
}  // namespace lunvar::process
