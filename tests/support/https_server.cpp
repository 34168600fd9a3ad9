/*
 * Gives tests local peers to connect to. test_ca() runs a script that makes a CA and a server
 * certificate; each HttpsTestServer asks for them first, spawns the Python server with them and
 * waits on a pipe for its port. url() and get() build on that port, and the destructor ends the
 * child. SilentListener instead listens in the test process itself.
 */
#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/support.hpp"

extern char** environ;

namespace lunvar::test {

namespace {

// Beside the test data when the test run names it: __FILE__ is relative to the build folder when
// ccache rewrites paths (CCACHE_BASEDIR), and ctest runs each test from the test's own folder.
std::filesystem::path support_dir() {
    // With LUNVAR_TEST_DATA=/src/tests/data this gives /src/tests/support. The value must not end
    // in a slash, since parent_path() would then strip only that slash.
    if (std::getenv("LUNVAR_TEST_DATA") != nullptr) return data_dir().parent_path() / "support";
    return std::filesystem::path(__FILE__).parent_path();
}

}  // namespace

const TestCa& test_ca() {
    // Made on the first call and shared afterwards. If the script fails, the exception leaves the
    // static unset and the next call tries again.
    static const TestCa ca = [] {
        TestCa made;
        made.dir = std::filesystem::temp_directory_path() / ("lunvar-test-ca-" + std::to_string(::getpid()));
        const auto script = support_dir() / "make_test_ca.sh";
        if (run_shell("'" + script.string() + "' '" + made.dir.string() + "'") != 0) {
            throw std::runtime_error("make_test_ca.sh failed");
        }
        made.ca_pem = made.dir / "ca.pem";
        made.server_pem = made.dir / "server.pem";
        made.server_key = made.dir / "server.key";
        made.ca_pem_text = read_file(made.ca_pem);
        // Removed when the test program ends.
        std::atexit([] {
            // atexit takes a plain function pointer, so the lambda cannot capture made.dir and
            // builds the name again; it must match the one above. The error code keeps a failed
            // removal from throwing during exit.
            std::error_code ec;
            std::filesystem::remove_all(
                std::filesystem::temp_directory_path() / ("lunvar-test-ca-" + std::to_string(::getpid())), ec);
        });
        return made;
    }();
    return ca;
}

HttpsTestServer::HttpsTestServer(const std::filesystem::path& root, bool plain_http) : m_plain(plain_http) {
    const auto& ca = test_ca();
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string script = (support_dir() / "https_server.py").string();
    std::vector<std::string> args = {
        "python3", script, "--cert", ca.server_pem.string(), "--key", ca.server_key.string(), "--root", root.string()};
    if (plain_http) args.emplace_back("--plain");
    // These pointers lead into the strings of args, so args must not change before the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const int rc = ::posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start https_server.py");
    }
    // The script prints its port once it listens.
    std::string line;
    // Reading ends at the newline or at end of file. The latter is seen only because the parent
    // has closed its own write end: if the script exits without printing, line stays empty, atoi
    // gives 0 and the check below throws.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    m_port = std::atoi(line.c_str());
    if (m_port <= 0) throw std::runtime_error("https_server.py did not start");
}

HttpsTestServer::~HttpsTestServer() {
    // kill() with the initial -1 would signal every process the user may signal. waitpid collects
    // the child and returns once it has ended.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string HttpsTestServer::url(const std::string& path) const {
    return std::string(m_plain ? "http" : "https") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string HttpsTestServer::get(const std::string& path) const {
    net::ClientOptions options;
    options.ca_pem = test_ca().ca_pem_text;
    auto client = net::HttpClient::create(options);
    std::string body;
    const net::Handlers handlers{{}, [&](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
                                     body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                                     return {};
                                 }};
    EXPECT_TRUE(client.has_value() && client->get(url(path), handlers).has_value()) << path;
    return body;
}

SilentListener::SilentListener() : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    // sin_port stays 0, so the system picks a free port, which getsockname writes back into
    // address after the bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_socket, 8) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("silent listener: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    if (m_socket >= 0) ::close(m_socket);
}

std::string SilentListener::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

}  // namespace lunvar::test
