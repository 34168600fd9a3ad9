// One writer per destination: two download calls in one process against a real HTTPS peer that
// sends slowly, the second arriving while the first still writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "bridge.hpp"
#include "install/sha256.hpp"
#include "net/http_client.hpp"
#include "support/https_server.hpp"
#include "support/support.hpp"

namespace lunvar {
namespace {

namespace fs = std::filesystem;

// Drives a real Bridge through pairs of overlapping downloads and checks whether the second call
// joins the first, is refused, or runs beside it. The fixture sends calls with send, and their
// outcomes arrive only while pump_until runs the queue loop on the test's thread. The peer's own
// request log, read by slow_requests, tells when the first download is under way and how many
// transfers really took place. The shell services here are stubs, since a download needs no
// dialog, restart or exit.
class NoDialogs final : public ShellServices {
public:
    void message_dialog(const DialogRequest&, std::function<void(CommandResult)> done) override {
        done(std::unexpected(std::string("no dialogs here")));
    }
    std::expected<void, std::string> open_url(const std::string&) override { return {}; }
    std::expected<void, std::string> restart() override { return std::unexpected(std::string("no restart here")); }
    void cleanup_before_exit() override {}
    // A noreturn function may not come back, so a call that should not happen ends the test
    // process.
    [[noreturn]] void exit_process(int) override { std::abort(); }
};

// The body of the peer's /slow route: each piece starts the same byte pattern anew.
std::string slow_body(std::size_t pieces, std::size_t piece_size) {
    std::string piece;
    // The pattern wraps at 256, and 50000 is no multiple of it: a piece ends on byte 79 and the
    // next starts again at 0. Building the body as one unbroken pattern would give another digest.
    for (std::size_t i = 0; i < piece_size; ++i) piece += static_cast<char>(i % 256);
    std::string body;
    for (std::size_t i = 0; i < pieces; ++i) body += piece;
    return body;
}

std::string sha_of(const std::string& bytes) {
    install::Sha256 sha;
    sha.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return sha.hex_digest();
}

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class DownloadWriters : public ::testing::Test {
protected:
    DownloadWriters() { settings.ca_pem = test::test_ca().ca_pem_text; }

    // Sends a call; its outcome lands in `out` once the loop has delivered it.
    void send(Json args, std::optional<CommandResult>& out) {
        bridge.invoke(Call{"download_game_update", std::move(args), false},
                      [&out](CommandResult r) { out = std::move(r); });
    }
    // Gives up silently after 30000 rounds of at least a millisecond each, about half a minute, so
    // callers must check afterwards that what they waited for has happened. The last run_pending
    // delivers what was queued in the meantime.
    void pump_until(const std::function<bool()>& done) {
        for (int i = 0; i < 30000 && !done(); ++i) {
            loop.run_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loop.run_pending();
    }
    // The peer's requests of the slow route so far.
    std::size_t slow_requests() {
        // A fresh client asks for the log each time, outside the bridge under test. The log
        // request itself goes to /requests and so does not add to the count.
        net::ClientOptions options;
        options.ca_pem = settings.ca_pem;
        auto client = net::HttpClient::create(std::move(options));
        std::string text;
        const net::Handlers handlers{{}, [&](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
                                         text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                                         return {};
                                     }};
        EXPECT_TRUE(client.has_value() && client->get(server.url("/requests"), handlers).has_value());
        std::size_t n = 0;
        for (const auto& path : Json::parse(text)) n += path.get<std::string>().starts_with("/slow") ? 1 : 0;
        return n;
    }

    // Declaration order matters: the server needs the folder's path, and bridge is built from the
    // members above it. Destruction runs in reverse, so bridge goes first, while the loop, pools
    // and hub it was given still exist.
    test::TempDir served;
    test::HttpsTestServer server{served.path()};
    test::QueueLoop loop;
    WorkerPool pool{4};
    WorkerPool lane{1};
    EventHub events{[] {}};
    NoDialogs shell;
    RuntimeSettings settings;
    Bridge bridge{loop, pool, lane, events, shell, settings};
};

TEST_F(DownloadWriters, ASecondCallForTheSameFileJoinsOnlyTheSameDownload) {
    constexpr std::size_t kPieces = 8;
    constexpr std::size_t kPiece = 50000;
    const std::string body = slow_body(kPieces, kPiece);
    // The route asks for 8 x 50000 = 400000 bytes with 150 ms pauses, which keeps the first
    // download busy for about a second. The literal pieces=8 must agree with kPieces, or the
    // served bytes no longer match slow_body and its digest.
    const std::string route = "/slow?size=" + std::to_string(kPieces * kPiece) + "&pieces=8&delay_ms=150";
    const std::string digest = sha_of(body);

    struct Case {
        std::string name;
        // The second call's arguments, from the folder, the first call's arguments and the peer.
        std::function<Json(const fs::path&, const Json&)> second;
        // With both flags false the second call must be refused; no case sets both.
        bool joins;         // the second call takes the first one's outcome
        bool side_by_side;  // both run, each to its own file
    };
    const auto url_of = [&](const std::string& path) { return server.url(path); };
    for (const Case& c : {
             Case{"the same arguments", [](const fs::path&, const Json&first) { return first; }, true, false},
             Case{"the digest in upper case",
                  [&](const fs::path&, const Json&first) {
                      Json second = first;
                      second["expectedSha256"] = upper(digest);
                      return second;
                  },
                  true, false},
             Case{"one extra key",
                  [](const fs::path&, const Json&first) {
                      Json second = first;
                      second["extra"] = "ignored";
                      return second;
                  },
                  true, false},
             Case{"the folder spelt another way",
                  [](const fs::path&dir, const Json&first) {
                      Json second = first;
                      // The sub folder has to exist, because the system resolves sub/.. only
                      // through a real directory.
                      fs::create_directories(dir / "sub");
                      second["destPath"] = (dir / "sub" / ".." / "." / "game.zip").string();
                      return second;
                  },
                  true, false},
             Case{"the folder reached through a link",
                  [](const fs::path&dir, const Json&first) {
                      Json second = first;
                      // The link is made beside the temporary folder, not inside it, so it needs
                      // its own removal at the end of the round.
                      fs::create_directory_symlink(dir, dir.parent_path() / (dir.filename().string() + "-link"));
                      second["destPath"] =
                          (dir.parent_path() / (dir.filename().string() + "-link") / "game.zip").string();
                      return second;
                  },
                  true, false},
             Case{"another URL",
                  [&](const fs::path&, const Json&first) {
                      Json second = first;
                      second["url"] = url_of(route + "&other=1");
                      return second;
                  },
                  false, false},
             Case{"another digest",
                  [](const fs::path&, const Json&first) {
                      Json second = first;
                      // Has the length of a SHA-256 digest in hex, so only its value sets it apart
                      // from the first call's.
                      second["expectedSha256"] = std::string(64, 'a');
                      return second;
                  },
                  false, false},
             // The first call's temporary file and its record are its own as much as its destination.
             Case{"the first call's temporary file",
                  [](const fs::path&dir, const Json&first) {
                      Json second = first;
                      second["destPath"] = (dir / "game.zip.part").string();
                      return second;
                  },
                  false, false},
             Case{"the first call's record",
                  [](const fs::path&dir, const Json&first) {
                      Json second = first;
                      second["destPath"] = (dir / "game.zip.part.json").string();
                      return second;
                  },
                  false, false},
             Case{"another destination",
                  [](const fs::path&dir, const Json&first) {
                      Json second = first;
                      second["destPath"] = (dir / "other.zip").string();
                      return second;
                  },
                  false, true},
         }) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path dest = dir / "game.zip";
        // Old content at the destination makes the later comparison prove a replacement, not just
        // a file that exists.
        test::write_file(dest, "the previous archive");
        const Json first_args{{"url", url_of(route)}, {"destPath", dest.string()}, {"expectedSha256", digest}};
        const Json second_args = c.second(dir.path(), first_args);
        // The server lives through all the cases and its log keeps growing, so each round counts
        // from its own starting point.
        const auto before = slow_requests();

        std::optional<CommandResult> first;
        std::optional<CommandResult> second;
        send(first_args, first);
        // Waiting for the peer to see the first request guarantees that the second call arrives
        // after that download has started. Sending both at once would leave open which of them
        // came first.
        pump_until([&] { return slow_requests() > before; });
        send(second_args, second);
        if (!c.joins && !c.side_by_side) {
            // Refused at once, while the first one still runs.
            pump_until([&] { return second.has_value(); });
            ASSERT_TRUE(second.has_value());
            EXPECT_FALSE(first.has_value()) << "the refusal came only after the first download";
            ASSERT_FALSE(second->has_value());
            // The message repeats the destination as the second call spelt it, which for the
            // temporary file case is the .part path.
            EXPECT_EQ(second->error(), "Outro download para '" + second_args["destPath"].get<std::string>() +
                                           "' já está em andamento, com outro endereço ou outro SHA-256.");
        }
        pump_until([&] { return first.has_value() && second.has_value(); });
        ASSERT_TRUE(first.has_value() && second.has_value());
        ASSERT_TRUE(first->has_value()) << first->error();
        EXPECT_EQ(test::read_file(dest), body) << "the first download is untouched";
        EXPECT_FALSE(fs::exists(dir / "game.zip.part"));
        // Counts transfers, not calls: a joined call shares the first request and a refused one
        // sends none, so both leave 1, while two separate destinations give 2.
        EXPECT_EQ(slow_requests() - before, c.side_by_side ? 2u : 1u);
        if (c.joins || c.side_by_side) {
            ASSERT_TRUE(second->has_value()) << second->error();
        }
        if (c.side_by_side) {
            EXPECT_EQ(test::read_file(dir / "other.zip"), body);
        }
        // Removes the link itself and not the folder it points to; in the cases that made no link,
        // remove just returns false.
        fs::remove(dir.path().parent_path() / (dir.path().filename().string() + "-link"));
    }
}

}  // namespace
}  // namespace lunvar
