// The shared HTTP client against a real HTTPS peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "support/https_server.hpp"
#include "support/support.hpp"

namespace lunvar::net {
namespace {

using test::HttpsTestServer;
using test::TempDir;

// What one request showed from both sides: head_seen and body are filled by the handlers while it
// runs, outcome is what get returned. They can differ, as a body that breaks off leaves a head and
// some bytes beside an error. The outcome starts as an error because a default std::expected would
// hold a value and look like success.
struct Fetched {
    std::optional<ResponseHead> head_seen;
    std::string body;
    std::expected<ResponseHead, GetError> outcome = std::unexpected(GetError{});
};

// Makes a new client for each request and collects everything it delivers. An empty ca_pem is
// replaced with the test CA so that the local server is accepted; a test that wants the built-in
// roots therefore has to call the client itself.
Fetched fetch(const std::string& url, std::vector<std::string> headers = {}, ClientOptions options = {}) {
    if (options.ca_pem.empty()) options.ca_pem = test::test_ca().ca_pem_text;
    auto client = HttpClient::create(options);
    EXPECT_TRUE(client.has_value());
    Fetched f;
    // The handlers also check the order for every test that uses fetch: the head comes at most
    // once and before any piece of body. They write into f by reference, which works because get
    // returns only when the request is over.
    Handlers handlers{[&](const ResponseHead& head) -> std::expected<void, std::string> {
                          EXPECT_FALSE(f.head_seen.has_value()) << "head delivered twice";
                          f.head_seen = head;
                          return {};
                      },
                      [&](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
                          EXPECT_TRUE(f.head_seen.has_value()) << "body before head";
                          f.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                          return {};
                      }};
    f.outcome = client->get(url, handlers, headers);
    return f;
}

// Takes the client error out of an outcome, and records a test failure if there is a success or a
// stop by the caller instead. The result refers into f, so f must live as long as the reference is
// used.
const HttpError& http_error(const Fetched& f) {
    // Static, so that the mismatch path too can return a reference that stays valid.
    static const HttpError none{};
    if (f.outcome.has_value() || !std::holds_alternative<HttpError>(f.outcome.error())) {
        ADD_FAILURE() << "expected a client error";
        return none;
    }
    return std::get<HttpError>(f.outcome.error());
}

// One server and one folder of files serve the whole suite, so tests must leave the shared files
// as they are.
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = new TempDir;
        test::write_file(*s_root / "hello.txt", "hello, world\n");
        std::string big(300000, '\0');
        // The values repeat every 256 bytes and, as 7 is odd, take every byte value once in that
        // span; i = 37 gives 259, stored as 3. A body cut at a NUL or altered as text would not
        // compare equal.
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
        test::write_file(*s_root / "big.bin", big);
        s_server = new HttpsTestServer(s_root->path());
    }
    static void TearDownTestSuite() {
        // The server goes first because it was given the folder's path.
        delete s_server;
        delete s_root;
    }
    static std::string url(const std::string& path) { return s_server->url(path); }
    static inline TempDir* s_root = nullptr;
    static inline HttpsTestServer* s_server = nullptr;
};

// The peer answers with the request headers it got, as JSON with lower-case names, so these checks
// see what was really sent.
TEST_F(HttpClientTest, SendsOnlyTheDefaultHeadersUnlessTheCallerAddsSome) {
    const auto plain = fetch(url("/headers"));
    ASSERT_TRUE(plain.outcome.has_value());
    const auto sent = nlohmann::json::parse(plain.body);
    EXPECT_EQ(sent.value("accept", ""), "*/*");
    EXPECT_FALSE(sent.contains("user-agent"));
    // Asking for no encoding goes with the client not decoding any: see the gzip test.
    EXPECT_FALSE(sent.contains("accept-encoding"));

    ClientOptions options;
    options.user_agent = "lunvar-test/1";
    const auto custom = fetch(url("/headers"), {"Accept: application/json"}, options);
    ASSERT_TRUE(custom.outcome.has_value());
    const auto sent2 = nlohmann::json::parse(custom.body);
    EXPECT_EQ(sent2.value("accept", ""), "application/json");
    EXPECT_EQ(sent2.value("user-agent", ""), "lunvar-test/1");
}

TEST_F(HttpClientTest, ReportsStatusAndAnnouncedLengthOfTheFinalResponse) {
    struct Case {
        std::string path;
        std::optional<std::uint64_t> length;
    };
    // The length is known only when the final response announces it. Chunked and close-delimited
    // bodies have none, yet must still arrive complete. After three redirects the 300000 is that
    // of the file, not of a redirect response.
    for (const Case& c : {Case{"/files/big.bin", 300000}, Case{"/chunked/big.bin", std::nullopt},
                          Case{"/close/big.bin", std::nullopt}, Case{"/redirect/3/files/big.bin", 300000}}) {
        SCOPED_TRACE(c.path);
        const auto f = fetch(url(c.path));
        ASSERT_TRUE(f.outcome.has_value());
        EXPECT_EQ(f.outcome->status, 200);
        EXPECT_EQ(f.outcome->content_length, c.length);
        EXPECT_EQ(f.outcome->content_length_header.has_value(), c.length.has_value());
        EXPECT_EQ(f.body, test::read_file(s_root->path() / "big.bin"));
    }
    // An HTTP error status is still a successful get; judging the status is left to the caller.
    const auto missing = fetch(url("/status/404"));
    ASSERT_TRUE(missing.outcome.has_value());
    EXPECT_EQ(missing.outcome->status, 404);
    const auto empty = fetch(url("/empty"));
    ASSERT_TRUE(empty.outcome.has_value());
    ASSERT_TRUE(empty.head_seen.has_value()) << "an empty body still shows its head";
    // An announced length of 0 is a value, distinct from the nullopt of an unknown length.
    EXPECT_EQ(empty.head_seen->content_length, 0u);
}

TEST_F(HttpClientTest, TakesACompressedBodyAsSent) {
    const auto f = fetch(url("/gzip/hello.txt"));
    ASSERT_TRUE(f.outcome.has_value());
    ASSERT_GE(f.body.size(), 2u);
    // These two bytes open every gzip stream, so finding them shows that the body was not unpacked
    // on the way.
    EXPECT_EQ(static_cast<unsigned char>(f.body[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(f.body[1]), 0x8b);
    EXPECT_EQ(*f.outcome->header("content-encoding"), "gzip");
}

// The number in the path counts down by one with each hop. Ten hops lead from 10 to the file; from
// 11 they lead only to /redirect/1, whose answer would be the eleventh. That is the address the
// error names.
TEST_F(HttpClientTest, FollowsTenRedirectsAndRefusesTheEleventh) {
    const auto ten = fetch(url("/redirect/10/files/hello.txt"));
    ASSERT_TRUE(ten.outcome.has_value());
    EXPECT_EQ(ten.body, "hello, world\n");
    EXPECT_EQ(ten.outcome->url, url("/files/hello.txt"));

    const auto eleven = fetch(url("/redirect/11/files/hello.txt"));
    const auto& error = http_error(eleven);
    EXPECT_EQ(error.kind, ErrorKind::redirect);
    EXPECT_EQ(error.description, "error following redirect for url (" + url("/redirect/1/files/hello.txt") + ")");
    // Heads of redirect responses are not shown to the caller, so a chain that is given up leaves
    // none.
    EXPECT_FALSE(eleven.head_seen.has_value());

    // A redirect to an unsupported scheme counts as a redirect fault, whereas the same scheme in
    // the caller's own URL is a builder fault.
    const auto elsewhere = fetch(url("/redirect-to?url=ftp://127.0.0.1/x"));
    EXPECT_EQ(http_error(elsewhere).kind, ErrorKind::redirect);
}

// The kind depends on whether the head had arrived: failures to connect, to agree on TLS or to get
// a head are request errors, later ones body errors.
TEST_F(HttpClientTest, SortsFailuresByWhereTheyHappened) {
    // A port nobody listens on: the server's port is taken while it runs, so use a closed one.
    const auto refused = fetch("https://127.0.0.1:1/x");
    EXPECT_EQ(http_error(refused).kind, ErrorKind::request);
    EXPECT_EQ(http_error(refused).description, "error sending request for url (https://127.0.0.1:1/x)");

    // The compiled-in roots do not know the test CA.
    ClientOptions system_roots;
    system_roots.ca_pem = "";
    auto client = HttpClient::create(system_roots);
    ASSERT_TRUE(client.has_value());
    // Called directly, since fetch would fill the empty ca_pem with the test CA and the request
    // would succeed. The empty Handlers show that both callbacks may be left out.
    const auto untrusted = client->get(url("/files/hello.txt"), Handlers{});
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(std::get<HttpError>(untrusted.error()).description,
              "error sending request for url (" + url("/files/hello.txt") + ")");

    // The peer announces 2 MiB and ends after 1 MiB. The bytes that did arrive have already been
    // handed over, so a caller must not take them for a whole file.
    const auto broken = fetch(url("/broken?announce=2097152&send=1048576"));
    EXPECT_EQ(http_error(broken).kind, ErrorKind::body);
    EXPECT_EQ(http_error(broken).description, "error decoding response body");
    EXPECT_EQ(broken.body.size(), 1048576u);
    ASSERT_TRUE(broken.head_seen.has_value());
    EXPECT_EQ(broken.head_seen->content_length, 2097152u);

    // A peer that sends a little and then nothing while keeping the connection: the same body
    // fault once the stall bound has passed (shortened here from its 30 s).
    ClientOptions impatient;
    impatient.stall_timeout = std::chrono::seconds(1);
    // The peer would hold the connection for ten minutes, so within any sensible run only the
    // client's one-second bound can end the request.
    const auto stalled = fetch(url("/stall?announce=1000&send=100&hold_ms=600000"), {}, impatient);
    EXPECT_EQ(http_error(stalled).kind, ErrorKind::body);
    EXPECT_EQ(http_error(stalled).description, "error decoding response body");
    EXPECT_EQ(stalled.body.size(), 100u);

    // A peer that takes the connection and never starts the handshake: the same bound holds
    // before the head as after it, the connection and the handshake included.
    const test::SilentListener silent;
    const auto silent_url = silent.url("/x");
    const auto before_tls = fetch(silent_url, {}, impatient);
    EXPECT_EQ(http_error(before_tls).kind, ErrorKind::request);
    EXPECT_EQ(http_error(before_tls).description, "error sending request for url (" + silent_url + ")");
    EXPECT_FALSE(before_tls.head_seen.has_value());
}

TEST_F(HttpClientTest, HonoursAProxyNamedInEitherCase) {
    // A plain HTTP peer answers a proxied request by its path alone, so the unresolvable host
    // is reached only through the proxy.
    HttpsTestServer proxy(s_root->path(), true);
    const std::string address = "http://proxied.invalid/files/hello.txt";
    // Both names are cleared before one is set, so each pass proves a single spelling. libcurl by
    // itself reads only the lower-case http_proxy, so the upper-case one needs the client's help.
    for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
        SCOPED_TRACE(name);
        ::unsetenv("http_proxy");
        ::unsetenv("HTTP_PROXY");
        ::setenv(name, ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
        const auto f = fetch(address);
        // The message after << is evaluated only if the assertion fails, which matters because
        // http_error reports a failure when given a success.
        ASSERT_TRUE(f.outcome.has_value()) << http_error(f).detail;
        EXPECT_EQ(f.body, "hello, world\n");
    }
    ::setenv("NO_PROXY", "proxied.invalid", 1);
    // The proxy variable from the last pass is still set. NO_PROXY sends the request straight to
    // the host, which cannot be resolved, hence the request error.
    EXPECT_EQ(http_error(fetch(address)).kind, ErrorKind::request) << "NO_PROXY still applies";
    // The environment is shared by the whole process, so the variables are removed for the tests
    // that follow.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "NO_PROXY"}) ::unsetenv(name);
}

TEST_F(HttpClientTest, RefusesUnusableUrlsBeforeSendingAnything) {
    struct Case {
        std::string url;
        std::string description;
    };
    // Text that does not parse as a URL gives the bare description, as there is no URL to show;
    // one that parses but has an unsupported scheme is named. The file case matters because a
    // local path must not be readable through this client.
    for (const Case& c : {Case{"not a url", "builder error"}, Case{"", "builder error"},
                          Case{"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)"},
                          Case{"file:///etc/passwd", "builder error for url (file:///etc/passwd)"}}) {
        SCOPED_TRACE(c.url);
        const auto f = fetch(c.url);
        EXPECT_EQ(http_error(f).kind, ErrorKind::builder);
        EXPECT_EQ(http_error(f).description, c.description);
    }
}

// An error returned by a handler ends the request and comes back as StoppedByCaller with the
// handler's own text, kept apart from the client's HttpError.
TEST_F(HttpClientTest, CallerCanStopAtTheHeadOrInTheBody) {
    auto client = HttpClient::create(ClientOptions{.ca_pem = test::test_ca().ca_pem_text, .user_agent = {}});
    ASSERT_TRUE(client.has_value());
    int pieces = 0;
    const auto at_head = client->get(url("/status/503"),
                                     Handlers{[](const ResponseHead& h) -> std::expected<void, std::string> {
                                                  return std::unexpected("stopped at " + std::to_string(h.status));
                                              },
                                              [&](std::span<const std::uint8_t>) -> std::expected<void, std::string> {
                                                  ++pieces;
                                                  return {};
                                              }});
    ASSERT_FALSE(at_head.has_value());
    EXPECT_EQ(std::get<StoppedByCaller>(at_head.error()).text, "stopped at 503");
    // Stopping at the head means that no part of the body is delivered.
    EXPECT_EQ(pieces, 0);

    const auto in_body =
        client->get(url("/files/big.bin"), Handlers{nullptr, [](auto) -> std::expected<void, std::string> {
                                                        return std::unexpected(std::string("disk full"));
                                                    }});
    ASSERT_FALSE(in_body.has_value());
    EXPECT_EQ(std::get<StoppedByCaller>(in_body.error()).text, "disk full");
}

TEST_F(HttpClientTest, JoinsPiecesOnlyUpToTheLargestAndNeverAcrossAPause) {
    // The peer sends 3 x 10000 bytes with pauses: whatever the joining, the bytes before a pause
    // reach the caller before the client waits for more (a progress bar never stands still on
    // bytes that have arrived), and no piece is larger than allowed.
    for (const std::size_t largest : {std::size_t{0}, std::size_t{1000}, kDefaultLargestPiece}) {
        SCOPED_TRACE(largest);
        ClientOptions options;
        options.ca_pem = test::test_ca().ca_pem_text;
        options.largest_piece = largest;
        auto client = HttpClient::create(options);
        ASSERT_TRUE(client.has_value());
        // Running totals after each piece. With them the test can ask where pieces ended without
        // fixing how many there were.
        std::vector<std::size_t> ends;
        std::size_t received = 0;
        std::size_t biggest = 0;
        const auto got = client->get(url("/slow?size=30000&pieces=3&delay_ms=300"),
                                     Handlers{nullptr, [&](std::span<const std::uint8_t> piece) {
                                                  received += piece.size();
                                                  biggest = std::max(biggest, piece.size());
                                                  ends.push_back(received);
                                                  return std::expected<void, std::string>{};
                                              }});
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(received, 30000u);
        // One TLS record (16 KiB) is the most libcurl hands over at once: a smaller limit keeps those.
        EXPECT_LE(biggest, std::max<std::size_t>(largest, 16384));
        // The peer pauses after 10000 and 20000 bytes, so a piece has to end at exactly those
        // totals. One that ran from 9000 to 11000 would have held back bytes across the pause and
        // would leave 10000 out of the list.
        for (const std::size_t pause : {10000u, 20000u}) {
            EXPECT_NE(std::find(ends.begin(), ends.end(), pause), ends.end()) << "no piece ends at " << pause;
        }
    }
}

TEST(HttpStatusText, UsesTheRegistryPhraseOrSaysItIsUnknown) {
    struct Case {
        long code;
        std::string text;
    };
    // 418 is treated like 599, as a code without a known phrase, despite its popular joke name.
    for (const Case& c : {Case{404, "404 Not Found"}, Case{503, "503 Service Unavailable"}, Case{302, "302 Found"},
                          Case{599, "599 <unknown status code>"}, Case{418, "418 <unknown status code>"}}) {
        EXPECT_EQ(status_text(c.code), c.text);
    }
}

// Scheme and host become lower case, the scheme's default port is dropped and an empty path
// becomes "/". A port such as 8443, the path and the query stay as given, and text without a
// scheme gives nullopt.
TEST(HttpUrl, NormalisesTheWayTheDescriptionsShowIt) {
    EXPECT_EQ(normalise_url("HTTPS://Example.COM:443"), "https://example.com/");
    EXPECT_EQ(normalise_url("https://127.0.0.1:8443/a/b?c=d"), "https://127.0.0.1:8443/a/b?c=d");
    EXPECT_EQ(normalise_url("no scheme"), std::nullopt);
}

}  // namespace
}  // namespace lunvar::net
