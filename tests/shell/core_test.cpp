// The shell core as every adapter meets it: which page messages are answered and how, the
// order of answers and events, what a reloaded page no longer receives, where navigations go,
// what the page's files are served with, and which keys the page never sees.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "config.hpp"
#include "content_policy.hpp"
#include "json_input.hpp"
#include "shell/core.hpp"
#include "support/support.hpp"

namespace lunvar::shell {
namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOrigin = "app://launcher";

// Builds the opening of a message; `body` starts with a comma and brings the closing brace. With
// the defaults, `,"name":"x"}` gives {"secret":"...","id":7,"name":"x"}. The id goes in unquoted,
// so a case can pass "\"7\"" to make it a string.
std::string message(std::string_view body, std::string_view secret = kSecret, std::string_view id = "7") {
    return "{\"secret\":\"" + std::string(secret) + "\",\"id\":" + std::string(id) + std::string(body);
}

// The line between silence and an error answer is whether the secret and a usable id could be read
// from the front of the message. Past that point there is an id to answer to, so any later damage
// comes back as an error for that call. Before it, the result is empty and the sender learns
// nothing.
TEST(PageMessage, IsAnsweredOnlyWithTheSecretAndAlwaysWithAStringWhenUndecodable) {
    struct Case {
        std::string what;
        std::string text;
        enum { Dropped, Decoded, Undecodable } outcome;
        std::string detail = {};  // the command name, or a piece of the error text
    };
    // The filler alone is as long as the limit, so the envelope around it takes the message over.
    const std::string big(lunvar::kMaxBridgeMessageBytes, 'a');
    // "secret later" carries the right secret and is still dropped, so the position counts.
    // 9007199254740992 is 2^53, one past the largest integer a JavaScript number holds without
    // ambiguity. The "too deep" case nests 100 arrays against a limit of 64.
    const Case cases[] = {
        {"good", message(R"(,"name":"plugin:app|version","args":{}})"), Case::Decoded, "plugin:app|version"},
        {"bytes payload", message(R"(,"name":"extract_zip","bytes":true})"), Case::Decoded, "extract_zip"},
        {"wrong secret", message(R"(,"name":"x","args":{}})", "fedcba9876543210fedcba9876543210"), Case::Dropped},
        {"secret one short", message(R"(,"name":"x","args":{}})", kSecret.substr(1)), Case::Dropped},
        {"no secret", R"({"id":7,"name":"plugin:app|version","args":{}})", Case::Dropped},
        {"secret later", R"({"name":"x","secret":")" + std::string(kSecret) + R"(","id":7})", Case::Dropped},
        {"empty", "", Case::Dropped},
        {"not JSON at all", "hello", Case::Dropped},
        {"id not a number", message(R"(,"name":"x"})", kSecret, "\"7\""), Case::Dropped},
        {"id zero", message(R"(,"name":"x"})", kSecret, "0"), Case::Dropped},
        {"id beyond a JavaScript number", message(R"(,"name":"x"})", kSecret, "9007199254740992"), Case::Dropped},
        {"malformed after the id", message(R"(,"name":"x","args":{)"), Case::Undecodable, "invalid message: "},
        {"trailing text", message(R"(,"name":"x"} x)"), Case::Undecodable, "invalid message: "},
        {"not UTF-8", message(",\"name\":\"\xff\xfe\"}"), Case::Undecodable, "invalid message: "},
        {"lone surrogate", message(R"(,"name":"x","args":{"path":"\ud800"}})"), Case::Undecodable, "invalid message: "},
        {"oversized", message(",\"name\":\"x\",\"args\":{\"path\":\"" + big + "\"}}"), Case::Undecodable,
         "larger than 1048576 bytes"},
        {"too deep", message(",\"name\":\"x\",\"args\":" + std::string(100, '[') + std::string(100, ']') + "}"),
         Case::Undecodable, "nesting deeper than 64"},
        {"no name", message(R"(,"args":{}})"), Case::Undecodable, "invalid message: the call has no command name"},
        {"name not a string", message(R"(,"name":5})"), Case::Undecodable, "no command name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = read_page_message(c.text, kSecret);
        if (c.outcome == Case::Dropped) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        ASSERT_TRUE(read.has_value());
        // Every case that gets this far kept the default id, so 7 shows that it survived even
        // where the rest of the message did not decode.
        EXPECT_EQ(read->id, 7u);
        if (c.outcome == Case::Decoded) {
            ASSERT_TRUE(read->call.has_value()) << read->call.error();
            EXPECT_EQ(read->call->name, c.detail);
        } else {
            ASSERT_FALSE(read->call.has_value());
            // Searched as a piece of the text, since what follows "invalid message: " is the
            // decoder's own wording.
            EXPECT_NE(read->call.error().find(c.detail), std::string::npos) << read->call.error();
        }
    }
}

// The verdict depends on the address, on whether a new window is asked for and on whether the user
// acted. The app's own pages stay in the present window, with or without a click. Web, mail and
// telephone addresses leave for the system only after a user action, and everything else is
// refused.
TEST(Navigation, StaysInTheAppAndHandsOnlyClickedAddressesToTheSystem) {
    struct Case {
        std::string_view uri;
        bool new_window;
        bool user;
        NavigationVerdict verdict;
    };
    using V = NavigationVerdict;
    const Case cases[] = {
        {"app://launcher/index.html", false, false, V::stay},
        {"app://launcher", false, true, V::stay},
        {"app://launcher/assets/x.js", false, false, V::stay},
        {"app://launcher.evil/index.html", false, true, V::refuse},
        {"app://launcherx", false, false, V::refuse},
        {"https://news.example/post", false, true, V::open_in_system},
        {"https://news.example/post", false, false, V::refuse},  // a script alone starts nothing
        {"HTTP://news.example/", false, true, V::open_in_system},
        {"mailto:suporte@lunvar.example", false, true, V::open_in_system},
        {"tel:+5511999999999", true, true, V::open_in_system},
        {"https://news.example/post", true, true, V::open_in_system},
        {"https://news.example/post", true, false, V::refuse},
        {"app://launcher/index.html", true, true, V::refuse},  // never a second window
        {"file:///etc/passwd", false, true, V::refuse},
        {"javascript:alert(1)", true, true, V::refuse},
        {"about:blank", false, false, V::refuse},
        {"", false, true, V::refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_navigation(kOrigin, {c.uri, c.new_window, c.user}), c.verdict)
            << c.uri << " new window " << c.new_window << " user " << c.user;
    }
}

// The page is 3 bytes long and the script 1, so the expected size tells which of the two files was
// served. Queries and fragments do not take part in the lookup, and an unknown path falls back to
// the page with status 200.
TEST(PageFiles, AreServedWithTheirTypeThePolicyAndNosniff) {
    const std::byte html[] = {std::byte{'<'}, std::byte{'p'}, std::byte{'>'}};
    const std::byte js[] = {std::byte{'1'}};
    const EmbeddedFile files[] = {{"/index.html", html}, {"/assets/app-1a2b.js", js}};
    struct Case {
        std::string_view path;
        int status;
        std::string_view type;
        std::size_t size;
    };
    const Case cases[] = {
        {"/", 200, "text/html", 3},
        {"/index.html?x=1#top", 200, "text/html", 3},
        {"/assets/app-1a2b.js", 200, "text/javascript", 1},
        {"/assets/app-1a2b.js?v=2", 200, "text/javascript", 1},
        {"/no/such/route", 200, "text/html", 3},  // the page's own routes end at the page
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto response = page_response(files, c.path);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body.size(), c.size);
        // The headers are checked by position, so their number and order are part of what this
        // test holds fixed.
        ASSERT_EQ(response.headers.size(), 3u);
        EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string>{"Content-Type", std::string(c.type)}));
        EXPECT_EQ(response.headers[1].first, "Content-Security-Policy");
        EXPECT_EQ(response.headers[1].second, config::content_security_policy());
        EXPECT_EQ(response.headers[2], (std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
    }
    // With no files there is no page to fall back to, so even "/" is a 404, and the policy header
    // is still sent.
    const auto none = page_response({}, "/");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.headers[1].first, "Content-Security-Policy");
}

// The chord's fields are key, ctrl, shift and alt, in that order: {"Left", false, false, true} is
// Alt+Left, which goes back in history. The same key alone or with Ctrl+Shift moves or selects in
// a text field and must reach the page. A rule by key name alone would therefore break editing.
TEST(PageLife, SwallowsReloadHistoryZoomPrintAndInspectButNotEditing) {
    struct Case {
        KeyChord chord;
        bool swallowed;
    };
    const Case cases[] = {
        {{"F5"}, true},
        {{"R", true}, true},
        {{"R", true, true}, true},
        {{"F5", true}, true},
        {{"Left", false, false, true}, true},
        {{"Right", false, false, true}, true},
        {{"P", true}, true},
        {{"Plus", true}, true},
        {{"Plus", true, true}, true},
        {{"Minus", true}, true},
        {{"Equal", true}, true},
        {{"0", true}, true},
        {{"KP_Add", true}, true},
        {{"F12"}, true},
        {{"I", true, true}, true},
        {{"BrowserBack"}, true},
        {{"Back"}, true},
        {{"Refresh"}, true},
        {{"C", true}, false},
        {{"V", true}, false},
        {{"X", true}, false},
        {{"A", true}, false},
        {{"Z", true}, false},
        {{"Left"}, false},
        {{"Left", true, true}, false},  // select a word in a field
        {{"R"}, false},
        {{"P"}, false},
        {{"0"}, false},
        {{"BackSpace"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_page_life_key(c.chord), c.swallowed)
            << c.chord.key << " ctrl " << c.chord.ctrl << " shift " << c.chord.shift << " alt " << c.chord.alt;
    }
}

// --- The core with a page that records what it is given ----------------------------------

class NoShell final : public ShellServices {
public:
    // Answers inside the call itself, so a dialog never leaves a test waiting.
    void message_dialog(const DialogRequest&, std::function<void(CommandResult)> done) override { done(Json("Ok")); }
    std::expected<void, std::string> open_url(const std::string&) override { return {}; }
    std::expected<void, std::string> restart() override { return std::unexpected(std::string("no")); }
    void cleanup_before_exit() override {}
    // It may not return, and no test here expects an exit, so reaching it ends the program loudly.
    [[noreturn]] void exit_process(int) override { std::abort(); }
};

// Holds each batch until the test lets it through, as a page busy running a script would.
class HeldPage final : public PageAdapter {
public:
    // Only records. The batch stays in flight until a test calls batch_delivered with the
    // generation stored at the same index, and the core holds back further batches of that page
    // until then.
    void deliver(const Json& batch, std::uint64_t generation) override {
        batches.push_back(batch);
        generations.push_back(generation);
    }
    std::vector<Json> batches;
    std::vector<std::uint64_t> generations;
};

// Drives a ShellCore from the test's own thread. Messages go in through send, the loop runs when
// pump or the test says so, and what the page was given ends up in `seen`. Calling page_started
// again stands for a reload.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A data folder of its own: writing commands reserve it for the process.
        ::setenv("XDG_DATA_HOME", m_data_home.path().c_str(), 1);
        core.page_started();
    }
    test::TempDir m_data_home;

    // Runs the loop until `done` holds, letting each batch through as the page would.
    void pump(const std::function<bool()>& done) {
        // Up to 10000 rounds with a sleep of 1 ms, so about ten seconds at least before giving up.
        // The condition is tested before each round, so nothing runs when it already holds.
        for (int i = 0; i < 10000 && !done(); ++i) {
            loop.run_pending();
            // `taken` counts the batches already copied into `seen`. A batch that arrived while
            // the test ran the loop by itself is still picked up, and completed, by the next pump.
            if (page.batches.size() > taken) {
                for (; taken < page.batches.size(); ++taken) {
                    for (const auto& entry : page.batches[taken]) seen.push_back(entry);
                }
                // Completing the newest generation is enough: an older batch still open belongs to
                // a page that is gone and holds nothing back.
                core.batch_delivered(page.generations.back());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(done()) << "nothing more arrived; seen " << Json(seen).dump();
    }
    std::string send(std::uint64_t id, const Json& body, std::string_view source = "app://launcher/index.html") {
        // The secret and the id go in first, because read_page_message drops a message whose
        // secret comes later.
        Json envelope{{"secret", core.secret()}, {"id", id}};
        for (const auto& [k, v] : body.items()) envelope[k] = v;
        const std::string text = envelope.dump();
        core.on_page_message(text, source, kOrigin);
        return text;
    }
    // Answers start with a string, "r" or "e", followed by the call's id; events start with the
    // handler's number. The pointer goes into `seen`, so it holds only until the next pump or
    // clear.
    const Json* answer_for(std::uint64_t id) const {
        for (const auto& entry : seen) {
            if (entry[0].is_string() && entry[1] == id) return &entry;
        }
        return nullptr;
    }

    test::QueueLoop loop;
    NoShell shell;
    RuntimeSettings settings;
    HeldPage page;
    // Declared after the loop, shell, settings and page it is given, so it is built after them and
    // destroyed before them.
    ShellCore core{loop, shell, settings, page};
    std::size_t taken = 0;
    std::vector<Json> seen;
};

// Call 2 comes from another site, call 3 from a host that merely begins like the app's, and call 4
// has the wrong secret; all three stay unanswered.
TEST_F(CoreTest, AnswersTheAppsCallsAndIgnoresEveryOtherSender) {
    send(1, {{"name", "plugin:app|version"}, {"args", Json::object()}});
    send(2, {{"name", "plugin:app|version"}}, "https://evil.example/");
    send(3, {{"name", "plugin:app|version"}}, "app://launcher.evil/");
    core.on_page_message(R"({"secret":"nope","id":4,"name":"plugin:app|version"})", "app://launcher/", kOrigin);
    // Only the capital G is wrong: command names are case-sensitive, and an unknown one from the
    // app is answered with an error, not dropped.
    send(5, {{"name", "launch_Game"}});
    core.on_page_message("{\"secret\":\"" + core.secret() + "\",\"id\":6,\"name\":\"x\",\"args\":{\"p\":\"\\udc00\"}}",
                         "app://launcher/", kOrigin);
    // Call 6 is the last one sent, so answers to the earlier calls have had their chance to
    // arrive.
    pump([&] { return answer_for(6) != nullptr; });
    EXPECT_EQ(*answer_for(1), Json::array({"r", 1, "0.1.3"}));
    EXPECT_EQ(answer_for(2), nullptr);
    EXPECT_EQ(answer_for(3), nullptr);
    EXPECT_EQ(answer_for(4), nullptr);
    EXPECT_EQ(*answer_for(5), Json::array({"e", 5, "Command launch_Game not found"}));
    const Json& undecodable = *answer_for(6);
    EXPECT_EQ(undecodable[0], "e");
    ASSERT_TRUE(undecodable[2].is_string());
    EXPECT_TRUE(undecodable[2].get<std::string>().starts_with("invalid message: ")) << undecodable;
}

// The expected order is event 0 alone in one batch, then events 1 to 499 and the answer together
// in the next.
TEST_F(CoreTest, EventsEmittedBeforeAnAnswerArriveBeforeItInOneFlightAtATime) {
    send(1, {{"name", "plugin:event|listen"}, {"args", {{"event", "p"}, {"handler", 9}}}});
    pump([&] { return answer_for(1) != nullptr; });
    // A copy, not a reference, since the entry it comes from is erased by the clear that follows.
    const auto listener = (*answer_for(1))[2];
    seen.clear();

    // The first event goes out at once; while the page is busy with it, a worker's burst and
    // then an answer gather behind it and go together in the next batch, in that order.
    const auto before = page.batches.size();
    ASSERT_TRUE(core.events().emit("p", 0).has_value());
    loop.run_pending();
    ASSERT_EQ(page.batches.size(), before + 1);
    std::thread worker([&] {
        for (int i = 1; i < 500; ++i) ASSERT_TRUE(core.events().emit("p", i).has_value());
    });
    // Joined before the call is sent, so all 499 events are queued ahead of the answer and the
    // order is certain.
    worker.join();
    send(2, {{"name", "plugin:app|version"}});
    loop.run_pending();
    EXPECT_EQ(page.batches.size(), before + 1) << "a second batch went out while one was in flight";
    pump([&] { return answer_for(2) != nullptr; });
    // Two batches in all: the one held by the busy page and a single one for everything that
    // gathered behind it.
    EXPECT_EQ(page.batches.size(), before + 2);
    // 500 events and one answer; the listen answer was cleared away earlier.
    ASSERT_EQ(seen.size(), 501u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[i], Json::array({9, "p", i, listener})) << i;
    EXPECT_EQ(seen.back(), Json::array({"r", 2, "0.1.3"}));
}

// Each call asks for a different absent process, and only the ids of the answers matter.
TEST_F(CoreTest, HostCommandsAnswerInArrivalOrderOffTheMainThread) {
    for (std::uint64_t id = 1; id <= 20; ++id) {
        send(id,
             {{"name", "is_process_running"}, {"args", {{"processName", "no-such-process-" + std::to_string(id)}}}});
    }
    // Stops at the answer to the last call. If the order were broken, 20 could come early and the
    // count below would fall short.
    pump([&] { return answer_for(20) != nullptr; });
    std::vector<std::uint64_t> order;
    for (const auto& entry : seen) {
        if (entry[0].is_string()) order.push_back(entry[1].get<std::uint64_t>());
    }
    ASSERT_EQ(order.size(), 20u);
    for (std::uint64_t i = 0; i < 20; ++i) EXPECT_EQ(order[i], i + 1);
}

TEST_F(CoreTest, AReloadedPageGetsNothingMeantForTheOldOne) {
    send(1, {{"name", "plugin:event|listen"}, {"args", {{"event", "game-exited"}, {"handler", 3}}}});
    pump([&] { return answer_for(1) != nullptr; });
    // Taken while the old page is alive, so it stays tied to that page and its later send must go
    // nowhere.
    const auto old_channel = core.events().channel(4);
    // A call of the old page still running on the lane when the page goes.
    send(2, {{"name", "is_process_running"}, {"args", {{"processName", "x"}}}});
    core.page_started();
    seen.clear();
    ASSERT_TRUE(core.events().emit("game-exited", nullptr).has_value());
    old_channel.send(Json("old progress"));
    // Reuses an id of the old page, so answers cannot be told apart by id alone and must be tied
    // to the page that asked.
    send(1, {{"name", "plugin:app|version"}});  // the new page counts its calls from 1 again
    pump([&] { return answer_for(1) != nullptr; });
    loop.run_pending();
    // Comparing the whole list catches all three leftovers: the event for the old listener, the
    // old channel's progress and the answer to the old call 2.
    EXPECT_EQ(seen, std::vector<Json>({Json::array({"r", 1, "0.1.3"})}));
}

// Completions are matched by generation. A reload frees the core from waiting for the old batch,
// and a late completion of that batch must not free the slot the new page's batch now holds.
TEST_F(CoreTest, AReloadedPageGetsItsAnswersThoughTheDeadPagesBatchNeverCompletes) {
    send(1, {{"name", "plugin:app|version"}});
    loop.run_pending();
    ASSERT_EQ(page.batches.size(), 1u);
    // The page's process dies with that batch in flight: the view may never complete it.
    core.page_started();
    send(1, {{"name", "plugin:app|version"}});
    loop.run_pending();
    ASSERT_EQ(page.batches.size(), 2u) << "the new page's answer waits for a batch of the dead page";
    EXPECT_EQ(page.batches[1], Json::array({Json::array({"r", 1, "0.1.3"})}));
    // The dead page's completion comes after all: the new page's batch is still in flight, so
    // nothing more goes until the new page has run it.
    core.batch_delivered(page.generations[0]);
    // Queued while batch 1 is in flight, so it can leave only after the completion for
    // generations[1], not the one for generations[0].
    send(2, {{"name", "plugin:app|version"}});
    loop.run_pending();
    EXPECT_EQ(page.batches.size(), 2u) << "two batches in flight";
    core.batch_delivered(page.generations[1]);
    loop.run_pending();
    ASSERT_EQ(page.batches.size(), 3u);
    EXPECT_EQ(page.batches[2], Json::array({Json::array({"r", 2, "0.1.3"})}));
}

// A TCP peer that accepts connections and never answers: a download to it runs until the
// peer goes away.
class SilentPeer {
public:
    // The port is left at zero, so the system picks a free one, which getsockname then reads back
    // for the test's address. Once listening, the system completes connections by itself, even
    // before accept_one is called.
    SilentPeer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        socklen_t len = sizeof(addr);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~SilentPeer() { ::close(m_fd); }
    // Waits for one connection and keeps it.
    void accept_one() { m_accepted.push_back(::accept(m_fd, nullptr, nullptr)); }
    // Whether another connection is waiting (without waiting for one).
    bool another_waiting() {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_fd, &set);
        // A zero timeout makes select look and return at once. A listening socket is readable when
        // a connection waits to be accepted, so a positive result means one is there.
        timeval none{};
        return ::select(m_fd + 1, &set, nullptr, nullptr, &none) > 0;
    }
    // Closing the accepted sockets makes the peer's clients fail. The list is emptied so that a
    // second call closes nothing twice.
    void hang_up() {
        for (int fd : m_accepted) ::close(fd);
        m_accepted.clear();
    }
    int port = 0;

private:
    int m_fd = -1;
    std::vector<int> m_accepted;
};

TEST_F(CoreTest, TheSameDownloadAskedForAgainJoinsTheRunningOne) {
    test::TempDir dir;
    SilentPeer peer;
    // The peer never answers the TLS handshake, so the transfer cannot begin and the made-up hash
    // is never compared.
    const Json args{{"url", "https://127.0.0.1:" + std::to_string(peer.port) + "/game.zip"},
                    {"destPath", (dir.path() / "game.zip").string()},
                    {"expectedSha256", std::string(64, 'a')}};
    send(1, {{"name", "download_game_update"}, {"args", args}});
    // Blocks until the first download has connected, so it is certainly running when the page
    // reloads.
    peer.accept_one();
    // The page died and came back: it asks for the same download.
    core.page_started();
    // Same address, destination and hash as before, which lets this call join the running
    // download. Its answer must reach the new page, although the old page started the transfer.
    send(1, {{"name", "download_game_update"}, {"args", args}});
    loop.run_pending();
    EXPECT_FALSE(peer.another_waiting()) << "the download was started twice";
    peer.hang_up();
    pump([&] { return answer_for(1) != nullptr; });
    // The one failure ends the call the new page made, which shows that it was attached to the
    // running download.
    EXPECT_EQ((*answer_for(1))[0], "e");
    // Checked again after the failure, so a fresh connection made on behalf of the joined call
    // would show here.
    EXPECT_FALSE(peer.another_waiting());
}

}  // namespace
}  // namespace lunvar::shell
