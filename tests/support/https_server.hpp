// A real HTTPS peer for tests: tests/support/https_server.py on 127.0.0.1 with a certificate
// from a CA made for the test run (tests/support/make_test_ca.sh). See the script for its routes.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string>
#include <string_view>

namespace lunvar::test {

// A CA and a server certificate for 127.0.0.1, made once per test program in a temporary folder.
struct TestCa {
    std::filesystem::path dir;
    std::filesystem::path ca_pem;      // the root to trust
    std::filesystem::path server_pem;  // leaf + root
    std::filesystem::path server_key;
    std::string ca_pem_text;  // contents of ca_pem
};
const TestCa& test_ca();

class HttpsTestServer {
public:
    // Serves the files of `root` under /files/... (and the other routes of the script).
    explicit HttpsTestServer(const std::filesystem::path& root, bool plain_http = false);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    // "https://127.0.0.1:PORT" + path (path starts with "/").
    [[nodiscard]] std::string url(const std::string& path) const;
    // The body of a GET through the host's own client: the peer's control routes (/arm,
    // /range-log). A failed request fails the test and gives "".
    std::string get(const std::string& path) const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
    bool m_plain = false;
};

// A TCP listener on 127.0.0.1 that never accepts: the system completes each connection, and the
// peer then stays silent (no TLS handshake, no answer) until it is destroyed.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    // "https://127.0.0.1:PORT" + path.
    [[nodiscard]] std::string url(std::string_view path) const;

private:
    int m_socket = -1;
    int m_port = 0;
};

}  // namespace lunvar::test
