// The bridge's answers to the page: call table, permission set, argument decoding, services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "bridge.hpp"
#include "config.hpp"
#include "permissions.hpp"
#include "support/support.hpp"

namespace lunvar {
namespace {

// Takes the place of the real shell: it shows and opens nothing, and keeps what the bridge passed
// on so that a test can compare it afterwards.
class RecordingShell final : public ShellServices {
public:
    void message_dialog(const DialogRequest& request, std::function<void(CommandResult)> done) override {
        dialogs.push_back(request);
        // The answer is given before this function returns and is "Yes" whatever buttons were
        // asked for, so no test waits for a user.
        done(Json("Yes"));
    }
    std::expected<void, std::string> open_url(const std::string& url) override {
        opened.push_back(url);
        return {};
    }
    // Restarting fails with a text of its own, so the test process stays alive if a call gets this
    // far.
    std::expected<void, std::string> restart() override { return std::unexpected(std::string("no restart here")); }
    void cleanup_before_exit() override {}
    // The function must not return, so an exit nobody expected ends the test run with an abort
    // instead of a quiet exit code.
    [[noreturn]] void exit_process(int) override { std::abort(); }

    std::vector<DialogRequest> dialogs;
    std::vector<std::string> opened;
};

// GoogleTest builds a new fixture for each test, so recorded dialogs, opened links, listeners and
// settings start afresh. Tests go through call() as the page would, and look at shell and events
// directly to see what came of it.
class BridgeTest : public ::testing::Test {
protected:
    // A data folder of its own: writing commands reserve it for the process.
    void SetUp() override { ::setenv("XDG_DATA_HOME", m_data_home.path().c_str(), 1); }
    // Declared first and so destroyed last, after both pools have joined their threads.
    test::TempDir m_data_home;

    // Sends one call through the bridge and waits for its answer, so that tests can treat
    // immediate and delayed answers alike. `bytes` marks the call as one whose arguments came as a
    // raw payload.
    CommandResult call(std::string name, Json args = Json::object(), bool bytes = false) {
        std::optional<CommandResult> out;
        // An immediate answer has filled `out` by the time invoke() returns, and the loop below is
        // then skipped.
        bridge.invoke(Call{std::move(name), std::move(args), bytes}, [&](CommandResult r) { out = std::move(r); });
        // Worker-pool calls answer through the loop a little later.
        for (int i = 0; i < 5000 && !out; ++i) {
            // Queued work runs here, on the test's own thread, so the wait has to keep pumping the
            // loop: sleeping alone would never let a pool's answer through. With 5000 rounds of at
            // least 1 ms, giving up takes five seconds or more.
            loop.run_pending();
            if (!out) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // An ASSERT macro can't be used in a function that returns a value, so a missing answer is
        // recorded as a failure here and then returned as an ordinary error.
        EXPECT_TRUE(out.has_value()) << "the call was not answered";
        return out.value_or(std::unexpected(std::string("unanswered")));
    }

    test::QueueLoop loop;
    WorkerPool pool{1};
    WorkerPool lane{1};
    // The callback does nothing, since the tests fetch events themselves with drain().
    EventHub events{[] {}};
    RecordingShell shell;
    RuntimeSettings settings;
    // Declared last, so it is built after the services it is given and destroyed before them.
    Bridge bridge{loop, pool, lane, events, shell, settings};
};

// One refused call: `args` is JSON text, parsed when the row is run, and `error` is the whole
// expected text, not a part of it.
struct ErrorCase {
    const char* name;
    const char* args;
    bool bytes;
    const char* error;
};

// The texts are compared in full, so any change of wording in the bridge has to be made here as
// well. The rows cover unknown names, missing keys, values of the wrong JSON type, raw payloads,
// operations that aren't granted and strings holding a NUL.
TEST_F(BridgeTest, RefusedCallsFailWithTheirExactTexts) {
    // Names are matched by exact case: "launch_Game" is not found though "launch_game" exists. A
    // service operation without a grant gets the ACL text instead, and argument errors name just
    // the operation, such as `join` for "plugin:path|join".
    const ErrorCase cases[] = {
        {"launch_Game", "{}", false, "Command launch_Game not found"},
        {"LAUNCH_GAME", "{}", false, "Command LAUNCH_GAME not found"},
        {"", "{}", false, "Command  not found"},
        {"download_game_update", R"({"destPath":"/tmp/x","expectedSha256":"ab"})", false,
         "invalid args `url` for command `download_game_update`: command download_game_update missing required key "
         "url"},
        {"extract_zip", R"({"destPath":"/tmp/x"})", false,
         "invalid args `zipPath` for command `extract_zip`: command extract_zip missing required key zipPath"},
        {"extract_zip", R"({"zipPath":"/tmp/x.zip"})", false,
         "invalid args `destPath` for command `extract_zip`: command extract_zip missing required key destPath"},
        {"delete_game_folder", R"({"path":null})", false,
         "invalid args `path` for command `delete_game_folder`: invalid type: null, expected a string"},
        {"delete_game_folder", R"({"path":5})", false,
         "invalid args `path` for command `delete_game_folder`: invalid type: integer `5`, expected a string"},
        {"delete_game_folder", R"({"path":1.5})", false,
         "invalid args `path` for command `delete_game_folder`: invalid type: floating point `1.5`, expected a "
         "string"},
        {"delete_game_folder", R"({"path":true})", false,
         "invalid args `path` for command `delete_game_folder`: invalid type: boolean `true`, expected a string"},
        {"delete_game_folder", R"({"path":["a"]})", false,
         "invalid args `path` for command `delete_game_folder`: invalid type: sequence, expected a string"},
        {"delete_game_folder", R"({"path":{}})", false,
         "invalid args `path` for command `delete_game_folder`: invalid type: map, expected a string"},
        {"delete_game_folder", "{}", true,
         "invalid args `path` for command `delete_game_folder`: command delete_game_folder expected a value for key "
         "path but the IPC call used a bytes payload"},
        {"write_local_version", R"({"hashSha256":"ab"})", false,
         "invalid args `version` for command `write_local_version`: command write_local_version missing required "
         "key version"},
        {"launch_game", R"({"exePath":null})", false,
         "invalid args `exePath` for command `launch_game`: invalid type: null, expected a string"},
        {"is_process_running", "{}", false,
         "invalid args `processName` for command `is_process_running`: command is_process_running missing "
         "required key processName"},
        {"plugin:dialog|confirm", "{}", false, "Command plugin:dialog|confirm not allowed by ACL"},
        {"plugin:dialog|ask", "{}", false, "Command plugin:dialog|ask not allowed by ACL"},
        {"plugin:process|exit", "{}", false, "Command plugin:process|exit not allowed by ACL"},
        {"plugin:window|set_size", "{}", false, "Command plugin:window|set_size not allowed by ACL"},
        {"plugin:shell|execute", "{}", false, "Command plugin:shell|execute not allowed by ACL"},
        {"plugin:Updater|check", "{}", false, "Command plugin:Updater|check not allowed by ACL"},
        {"plugin:opener|open_url", R"({"url":"file:///etc/passwd"})", false,
         "Not allowed to open url file:///etc/passwd"},
        // The service form needs an operation; without one the name is no command at all.
        {"plugin:foo", "{}", false, "Command plugin:foo not found"},
        {"plugin:", "{}", false, "Command plugin: not found"},
        // The services decode through the same reader as the commands.
        {"plugin:path|resolve_directory", R"({"directory":"15"})", false,
         "invalid args `directory` for command `resolve_directory`: invalid type: string \"15\", expected an integer"},
        {"plugin:path|join", R"({"paths":["a",5]})", false,
         "invalid args `paths` for command `join`: invalid type: integer `5`, expected a string"},
        {"plugin:event|listen", R"({"event":"game-exited","handler":1.5})", false,
         "invalid args `handler` for command `listen`: invalid type: floating point `1.5`, expected a callback id"},
        {"plugin:updater|download_and_install", "{}", true,
         "invalid args `rid` for command `download_and_install`: command download_and_install expected a value for "
         "key rid but the IPC call used a bytes payload"},
        // No path or name holds a NUL: the services refuse it in the decoder.
        {"plugin:path|join", R"({"paths":["/a","b\u0000c"]})", false,
         "invalid args `paths` for command `join`: invalid value: a string holding a NUL character, expected a path "
         "or name"},
        {"plugin:path|basename", R"({"path":"/a/b\u0000.exe"})", false,
         "invalid args `path` for command `basename`: invalid value: a string holding a NUL character, expected a "
         "path or name"},
        {"plugin:event|listen", R"({"event":"game-exited\u0000x","handler":1})", false,
         "invalid args `event` for command `listen`: invalid value: a string holding a NUL character, expected a "
         "path or name"},
        {"plugin:opener|open_url", R"({"url":"https://lunvar.example/\u0000x"})", false,
         "invalid args `url` for command `open_url`: invalid value: a string holding a NUL character, expected a "
         "path or name"},
    };
    for (const auto& c : cases) {
        // Adds the call's name and arguments to any failure in this round, as many rows share the
        // same name.
        SCOPED_TRACE(c.name + std::string(" ") + c.args);
        const auto result = call(c.name, Json::parse(c.args), c.bytes);
        // error() may only be read when there is no value, so a call that succeeds has to end the
        // test here.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
}

// C functions stop reading at a NUL, so a path passed on unchecked would act on a shorter one.
// "/bin/true", a NUL and ".exe" ends in ".exe" as a string but reads as "/bin/true" to the system.
TEST_F(BridgeTest, EveryCommandRefusesAPathOrNameHoldingNul) {
    // The part before the NUL names something real; it must survive every command.
    test::TempDir dir;
    const auto victim = dir / "victim";
    std::filesystem::create_directories(victim);
    test::write_file(victim / "keep.txt", "keep me");
    test::write_file(dir / "game.zip", "not even an archive");
    // The explicit length is needed: without it the literal would end at its own NUL and add
    // nothing. Read as a C string, `cut` is exactly the victim folder.
    const std::string cut = victim.string() + std::string("\0", 1);
    // Three characters follow the real name, a NUL and ".x", so a C function would open the
    // existing game.zip.
    const std::string zip = (dir / "game.zip").string() + std::string("\0.x", 3);
    struct Case {
        std::string name;
        Json args;
        std::string error;
    };
    // The expected texts are joined as std::string and keep the NUL, so the comparison covers what
    // follows it too. The two process commands leave the name out of their error.
    const std::vector<Case> cases = {
        {"delete_game_folder",
         {{"path", cut + "/x"}},
         "Falha ao deletar '" + cut + "/x': path contains a NUL character"},
        {"launch_game",
         {{"exePath", "/bin/true" + std::string("\0", 1) + ".exe"}},
         "Caminho de executável inválido: '/bin/true" + std::string("\0", 1) + ".exe'"},
        {"extract_zip",
         {{"zipPath", zip}, {"destPath", (dir / "out").string()}},
         "Não foi possível abrir '" + zip + "': path contains a NUL character"},
        {"extract_zip",
         {{"zipPath", (dir / "game.zip").string()}, {"destPath", cut}},
         "Falha ao criar diretório '" + cut + "': path contains a NUL character"},
        {"is_process_running",
         {{"processName", "otclient.exe" + std::string("\0", 1) + "x"}},
         "Falha ao executar tasklist: path contains a NUL character"},
        {"kill_game_process",
         {{"processName", "otclient.exe" + std::string("\0", 1)}},
         "Falha ao executar taskkill: path contains a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = call(c.name, c.args);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
    // An error text alone wouldn't prove that nothing was done: the folder named before the NUL
    // must still hold its file, unchanged.
    EXPECT_EQ(test::read_file(victim / "keep.txt"), "keep me");
    // The row with the bad zip path gives "out" as a valid destination, so its absence shows that
    // the refusal came before any folder was made.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// Calls that should succeed are read with value(), which throws on a refused call; GoogleTest
// reports that as a failure of this test.
TEST_F(BridgeTest, ServicesAnswerThePage) {
    test::TempDir home;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    // The answer is the data folder set just above plus the launcher's identifier, the same one
    // that "plugin:app|identifier" gives below.
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", config::kAppLocalDataDirectory}}).value(),
              (home.path() / "com.lunvar.launcher").string());
    // The first part is already absolute and the others are added below it in order.
    EXPECT_EQ(call("plugin:path|join", {{"paths", {home.path().string(), "cliente", "otclient.exe"}}}).value(),
              (home.path() / "cliente" / "otclient.exe").string());
    EXPECT_EQ(call("plugin:app|version").value(), "0.1.3");
    // The shell answers with its own version, not the launcher's.
    EXPECT_EQ(call("plugin:app|shell_version").value(), std::string(config::kShellVersion));
    EXPECT_EQ(call("plugin:app|identifier").value(), "com.lunvar.launcher");

    EXPECT_EQ(call("plugin:dialog|message", {{"message", "O jogo está aberto."},
                                             {"title", "Jogo em execução"},
                                             {"kind", "warning"},
                                             {"buttons", "YesNo"}})
                  .value(),
              "Yes");
    // Stops the test unless exactly one dialog reached the shell, as the lines below index the
    // first one.
    ASSERT_EQ(shell.dialogs.size(), 1u);
    EXPECT_EQ(shell.dialogs[0].title, "Jogo em execução");
    EXPECT_EQ(shell.dialogs[0].kind, "warning");

    // Scheme names in any letter case, as URL parsers read them.
    for (const char* url :
         {"https://lunvar.example/noticia", "http://x", "mailto:a@b.c", "tel:+5511", "HTTPS://X", "MailTo:a@b.c"}) {
        EXPECT_TRUE(call("plugin:opener|open_url", {{"url", url}}).has_value()) << url;
    }
    // Counts the links that arrived, one for each of the six addresses: a call that reported
    // success without passing its link on would leave the number short.
    EXPECT_EQ(shell.opened.size(), 6u);
    // Granted operations the launcher never uses fail with a clear text rather than silently.
    const auto unused = call("plugin:tray|set_title", {{"title", "x"}});
    ASSERT_FALSE(unused.has_value());
    // This text differs from the ACL one, which shows that the call got past the permission check
    // and was refused only afterwards.
    EXPECT_EQ(unused.error(), "A operação plugin:tray|set_title não é suportada por este launcher.");
}

// Listeners come and go through the bridge while events are emitted straight on the hub, and
// drain() shows what would be delivered to the page.
TEST_F(BridgeTest, ListenersReceiveOnlyWhatIsEmittedWhileTheyAreRegistered) {
    // Emitting without a listener still counts as success. The event isn't kept for later, or the
    // drain below would return two.
    ASSERT_TRUE(events.emit("game-exited", nullptr).has_value());  // nobody listens yet: dropped
    const auto id =
        call("plugin:event|listen", {{"event", "game-exited"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
    // The id is read further down, to compare it and to unregister, so a refused call has to end
    // the test here.
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(events.emit("game-exited", nullptr).has_value());
    // An event of another name must not reach the listener, so of the two emitted since it
    // registered only one is expected.
    ASSERT_TRUE(events.emit("other", 1).has_value());
    auto delivered = events.drain();
    ASSERT_EQ(delivered.size(), 1u);
    // 7 is the handler number given when listening; it comes back with the event, along with the
    // listener's own id, which is a separate number.
    EXPECT_EQ(delivered[0].callback, 7u);
    EXPECT_EQ(delivered[0].event, "game-exited");
    EXPECT_EQ(delivered[0].listener_id, id->get<std::uint64_t>());

    // Unregistering goes by the id that listening returned, not by the handler number.
    ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "game-exited"}, {"eventId", *id}}).has_value());
    ASSERT_TRUE(events.emit("game-exited", nullptr).has_value());
    // The earlier drain() has already taken the first event, so anything found here would have
    // been queued after the listener was removed.
    EXPECT_TRUE(events.drain().empty());
}

// Asks the permission set directly, so it needs neither a bridge nor the fixture.
TEST(Permissions, GrantExactlyTheConfiguredOperations) {
    // The total catches a grant added or dropped that neither list below names.
    EXPECT_EQ(permissions::granted().size(), 114u);
    for (const char* name : {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:dialog|message",
                             "plugin:path|resolve_directory", "plugin:path|join", "plugin:event|listen",
                             "plugin:event|unlisten", "plugin:process|restart", "plugin:opener|open_url",
                             "plugin:window|internal_toggle_maximize", "plugin:notification|notify"}) {
        EXPECT_TRUE(permissions::is_granted(name)) << name;
    }
    // Several of these are near misses that only an exact comparison refuses: a granted name
    // without its "plugin:" prefix, or with one trailing space. "launch_game" shows that plain
    // commands aren't part of this set.
    for (const char* name : {"plugin:dialog|confirm", "plugin:dialog|ask", "plugin:process|exit", "plugin:window|close",
                             "plugin:window|set_position", "updater|check", "plugin:updater|check ", "launch_game"}) {
        EXPECT_FALSE(permissions::is_granted(name)) << name;
    }
}

}  // namespace
}  // namespace lunvar
