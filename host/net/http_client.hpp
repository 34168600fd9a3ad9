// The host's one HTTP client (libcurl): a streaming GET with fixed, conservative defaults,
// shared by the game download and the self-updater.
//
// Defaults of every client, which callers do not change: HTTP/1.1 only (ALPN offers only
// "http/1.1"), TLS 1.2 or newer with certificate and host name checked against the given PEM
// roots (on Windows together with the system's Root store), http and https only (redirect targets included), at most
// 10 redirects, no content decoding (no Accept-Encoding is sent, the body arrives as sent),
// "Accept: */*" unless the caller sends its own Accept, no User-Agent unless the caller names one,
// TCP keep-alive probes after 15 s of silence, every 15 s, 3 unanswered probes ending the
// connection, proxies from the environment, a transfer that receives nothing for 30 s fails, and no
// other time limits unless the caller sets them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lunvar::net {

// Where a request failed, in the client's own terms.
enum class ErrorKind {
    builder,   // the URL cannot be used (not absolute, not http/https, malformed)
    request,   // resolution, connection, TLS, sending, reading the head
    redirect,  // more than 10 redirects, or a redirect that cannot be followed
    body,      // the body broke off or could not be read after the head arrived
};

struct HttpError {
    ErrorKind kind = ErrorKind::request;
    // The client's short description, the text the launcher's messages embed:
    //   "builder error" / "builder error for url ({url})"
    //   "error sending request for url ({url})"
    //   "error following redirect for url ({url})"
    //   "error decoding response body"
    // {url} is in normalised form (lower-case scheme and host, default port dropped, "/" for an
    // empty path). For Request errors it is the URL being fetched when the failure happened; for
    // Redirect errors the URL whose redirect could not be followed.
    std::string description;
    // libcurl's own explanation (for diagnostics and tests, not for the page).
    std::string detail;
    bool timed_out = false;
};

// The final response's head (after redirects).
struct ResponseHead {
    long status = 0;
    // The exact body length the response announces; none for a chunked or close-delimited body.
    std::optional<std::uint64_t> content_length;
    // The raw Content-Length header value as sent, when there is one.
    std::optional<std::string> content_length_header;
    // The URL that gave this response (normalised).
    std::string url;
    // Header lines of the final response, names as sent, values trimmed, in arrival order.
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (case-insensitive), or null.
    [[nodiscard]] const std::string* header(std::string_view name) const;
};

// What the caller does with the response. Both callbacks run on the calling thread, inside get().
// Returning an error stops the transfer at once; get() then fails with that text unchanged.
struct Handlers {
    // Called exactly once, with the final response's head, before the first body piece (also when
    // the body is empty, and also when the body later breaks off). Not called when the request
    // fails before a final head arrives.
    std::function<std::expected<void, std::string>(const ResponseHead&)> on_head;
    // Called for every body piece in arrival order; pieces have no fixed size (see
    // ClientOptions::largest_piece). The span is valid only during the call.
    std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)> on_body;
};

// A failure of get(): the client's own error, or the text a callback stopped the transfer with.
struct StoppedByCaller {
    std::string text;
};
using GetError = std::variant<HttpError, StoppedByCaller>;

inline constexpr std::chrono::milliseconds kDefaultStallTimeout{30000};
inline constexpr std::size_t kDefaultLargestPiece = 256 * 1024;

struct ClientOptions {
    // PEM roots to trust. Empty: the compiled-in bundle (config::ca_bundle_pem()). Host commands
    // pass AppHandle::settings.ca_pem, which lunvar-cli may extend with a test CA.
    std::string ca_pem;
    // Empty: no User-Agent header is sent at all.
    std::string user_agent;
    // The connection and the TLS handshake together. Zero: the stall bound, so that a peer
    // silent before the handshake fails like one silent after it.
    std::chrono::milliseconds connect_timeout{0};
    // The whole transfer. Zero: no limit (the game download and the installer set none: a slow
    // line must never be cut); documents read whole set one.
    std::chrono::milliseconds total_timeout{0};
    // A transfer that receives nothing for this long fails: a body error once the head has
    // arrived ("error decoding response body"), a request error before. Whole seconds; zero: none.
    std::chrono::milliseconds stall_timeout{kDefaultStallTimeout};
    // Largest body piece the client hands over. libcurl reads a TLS stream one record (16 KiB) at
    // a time; the records that arrive together, in one pass over the socket, are joined into one
    // piece of up to this size, so that a fast transfer costs its caller a few large pieces instead
    // of many small ones. A piece is never held back while the client waits for the network. 0:
    // libcurl's pieces as they come.
    std::size_t largest_piece = kDefaultLargestPiece;
};

// One client per operation; not shared between threads. Movable, not copyable.
class HttpClient {
public:
    // Fails only when libcurl itself cannot be set up (description "builder error").
    [[nodiscard]] static std::expected<HttpClient, HttpError> create(ClientOptions options = {});

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // A GET of `url`. `headers` are extra request header lines ("Accept: application/json");
    // an Accept line replaces the default "Accept: */*". Returns the final head once the whole body
    // has been handed to on_body.
    [[nodiscard]] std::expected<ResponseHead, GetError> get(std::string_view url, const Handlers& handlers,
                                                            std::span<const std::string> headers = {});

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The URL as the client writes it in its descriptions, or nothing when it cannot be used.
[[nodiscard]] std::optional<std::string> normalise_url(std::string_view url);

// The standard reason phrase of an HTTP status code (IANA registry), or empty when it has none.
[[nodiscard]] std::string_view reason_phrase(long status);
// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
[[nodiscard]] std::string status_text(long status);

}  // namespace lunvar::net
