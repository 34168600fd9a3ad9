// libcurl behind the host's HTTP client: one easy handle per client, fixed defaults, errors
// sorted by the phase they happened in.
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "config.hpp"
#include "platform/environment.hpp"
#include "platform/socket_options.hpp"
#include "platform/tls_roots.hpp"
#include "text/text.hpp"

namespace lunvar::net {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kKeepAliveIdleSeconds = 15;
constexpr long kKeepAliveIntervalSeconds = 15;
constexpr int kKeepAliveProbes = 3;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string with_url(std::string_view text, std::string_view url) {
    std::string out(text);
    if (!url.empty()) {
        out += " for url (";
        out += url;
        out += ')';
    }
    return out;
}

HttpError make_error(ErrorKind kind, std::string_view url, std::string detail, bool timed_out = false) {
    std::string description;
    switch (kind) {
        case ErrorKind::builder:
            description = with_url("builder error", url);
            break;
        case ErrorKind::request:
            description = with_url("error sending request", url);
            break;
        case ErrorKind::redirect:
            description = with_url("error following redirect", url);
            break;
        case ErrorKind::body:
            description = "error decoding response body";
            break;
    }
    return HttpError{kind, std::move(description), std::move(detail), timed_out};
}

int on_socket_created(void*, curl_socket_t socket, curlsocktype purpose) {
    // libcurl 7.88 sets keep-alive idle time and interval but not the probe count.
    if (purpose == CURLSOCKTYPE_IPCXN) {
        (void)platform::set_tcp_keepalive_probes(static_cast<std::uintptr_t>(socket), kKeepAliveProbes);
    }
    return CURL_SOCKOPT_OK;
}

// State of one transfer, seen by the libcurl callbacks.
struct Transfer {
    CURL* easy = nullptr;
    const Handlers* handlers = nullptr;

    // The response whose head is being read or was read last.
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    bool head_complete = false;
    bool is_redirect = false;   // the completed head is a redirect that the client follows
    std::string redirect_from;  // URL of the last redirect response

    bool head_delivered = false;
    std::optional<std::string> stopped;  // the caller's text when a callback stopped the transfer
    ResponseHead head;

    // Body bytes of the current pass over the socket, not yet handed over (ClientOptions::largest_piece).
    std::vector<std::uint8_t>* joined = nullptr;
    std::size_t largest_piece = 0;

    bool has_location() const {
        return std::any_of(headers.begin(), headers.end(),
                           [](const auto& h) { return text::ascii_equal_ignoring_case(h.first, "location"); });
    }

    std::string effective_url() const {
        char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        if (url == nullptr) return {};
        return normalise_url(url).value_or(url);
    }

    void build_head() {
        head.status = status;
        head.headers = headers;
        head.url = effective_url();
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            head.content_length = static_cast<std::uint64_t>(length);
        }
        if (const auto* raw = head.header("content-length")) head.content_length_header = *raw;
    }

    // Hands the head over once; false when the caller stopped.
    bool deliver_head() {
        if (head_delivered) return !stopped;
        head_delivered = true;
        build_head();
        if (handlers->on_head) {
            if (auto r = handlers->on_head(head); !r) {
                stopped = std::move(r.error());
                return false;
            }
        }
        return true;
    }

    // False when the caller stopped.
    bool hand_over(std::span<const std::uint8_t> piece) {
        if (auto r = handlers->on_body(piece); !r) {
            stopped = std::move(r.error());
            return false;
        }
        return true;
    }

    // Hands over the bytes joined so far; false when the caller stopped (now or before).
    bool hand_over_joined() {
        if (stopped) return false;
        if (joined->empty()) return true;
        const bool taken = hand_over(*joined);
        joined->clear();
        return taken;
    }

    // A piece from libcurl: joined to the ones of the same pass, or handed over at once when it is
    // as large as a piece may be.
    bool take(std::span<const std::uint8_t> piece) {
        if (joined->size() + piece.size() > largest_piece && !hand_over_joined()) return false;
        if (piece.size() >= largest_piece) return hand_over(piece);
        joined->insert(joined->end(), piece.begin(), piece.end());
        return true;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t.headers.clear();
        t.head_complete = false;
        t.is_redirect = false;
        return line.size();
    }
    if (trim(line).empty()) {
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
        if (t.status >= 100 && t.status < 200) return line.size();  // interim response
        t.head_complete = true;
        t.is_redirect = t.status >= 300 && t.status < 400 && t.status != 304 && t.has_location();
        if (t.is_redirect) t.redirect_from = t.effective_url();
        return line.size();
    }
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t.is_redirect) return n;  // the body of a redirect that is followed is nobody's business
    if (!t.deliver_head()) return CURL_WRITEFUNC_ERROR;
    if (n == 0 || !t.handlers->on_body) return n;
    return t.take({reinterpret_cast<const std::uint8_t*>(data), n}) ? n : CURL_WRITEFUNC_ERROR;
}

// libcurl reports progress after each pass over the socket, before it waits for the network
// again: the pieces joined during the pass go to the caller now, so none waits on the network.
int on_pass_done(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.joined == nullptr || !t.head_delivered || t.handlers->on_body == nullptr) return 0;
    return t.hand_over_joined() ? 0 : 1;
}

// HTTP_PROXY when it is set and http_proxy is not.
std::optional<std::string> upper_case_http_proxy() {
    const auto set = [](const char* name) {
        const auto value = platform::environment_text(name);
        return value && !value->empty() ? value : std::nullopt;
    };
    if (set("http_proxy")) return std::nullopt;
    return set("HTTP_PROXY");
}

}  // namespace

const std::string* ResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (text::ascii_equal_ignoring_case(key, name)) return &value;
    }
    return nullptr;
}

struct HttpClient::Impl {
    EasyHandle easy;
    ClientOptions options;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::vector<std::uint8_t> joined;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, HttpError> HttpClient::create(ClientOptions options) {
    global_init();
    auto impl = std::make_unique<Impl>();
    impl->easy.reset(curl_easy_init());
    if (!impl->easy) return std::unexpected(make_error(ErrorKind::builder, {}, "curl_easy_init failed"));
    if (options.ca_pem.empty()) options.ca_pem = std::string(config::ca_bundle_pem());
    impl->options = std::move(options);

    CURL* h = impl->easy.get();
    const auto& o = impl->options;
    bool ok = true;
    auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl->error_buffer));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects));
    // The given roots, never a bundle file or folder of the system; on Windows also the system's
    // Root store (libcurl reads it through the CryptoAPI into the same OpenSSL store).
    curl_blob ca{const_cast<char*>(o.ca_pem.data()), o.ca_pem.size(), CURL_BLOB_COPY};
    set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca));
    set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
    set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
    if (platform::trust_system_roots()) {
        set(curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)));
    }
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    // The body is taken exactly as sent (chunked framing is still undone).
    set(curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds));
    set(curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &on_socket_created));
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    if (!o.user_agent.empty()) set(curl_easy_setopt(h, CURLOPT_USERAGENT, o.user_agent.c_str()));
    // The low-speed rule starts only once the connection stands: a peer that accepts and never
    // starts the handshake is held to the stall bound as well, the connection and handshake together.
    const auto connect_bound = o.connect_timeout.count() > 0 ? o.connect_timeout : o.stall_timeout;
    if (connect_bound.count() > 0) {
        set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_bound.count())));
    }
    if (o.total_timeout.count() > 0) {
        set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count())));
    }
    // A peer that stays connected but sends nothing would hold the transfer for ever: fewer than
    // one byte a second over the whole stall bound ends it like a body that breaks off.
    if (o.stall_timeout.count() > 0) {
        set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
        set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                             static_cast<long>(std::max<std::int64_t>(1, o.stall_timeout.count() / 1000))));
    }
    impl->joined.reserve(o.largest_piece);
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_pass_done));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
    if (!ok) return std::unexpected(make_error(ErrorKind::builder, {}, "a libcurl option was refused"));
    return HttpClient(std::move(impl));
}

std::expected<ResponseHead, GetError> HttpClient::get(std::string_view url, const Handlers& handlers,
                                                      std::span<const std::string> headers) {
    // Refuse what cannot be a web address before anything goes out.
    const auto normal = normalise_url(url);
    if (!normal) return std::unexpected(make_error(ErrorKind::builder, {}, "the URL cannot be parsed"));
    if (!normal->starts_with("http://") && !normal->starts_with("https://")) {
        return std::unexpected(make_error(ErrorKind::builder, *normal, "only http and https are used"));
    }

    CURL* h = m_impl->easy.get();
    Slist list;
    for (const auto& line : headers) {
        if (auto* grown = curl_slist_append(list.get(), line.c_str())) {
            (void)list.release();
            list.reset(grown);
        } else {
            return std::unexpected(make_error(ErrorKind::builder, *normal, "out of memory"));
        }
    }
    Transfer t;
    t.easy = h;
    t.handlers = &handlers;
    m_impl->joined.clear();
    t.joined = &m_impl->joined;
    t.largest_piece = m_impl->options.largest_piece;
    m_impl->error_buffer[0] = '\0';
    // libcurl reads only the lower-case http_proxy for http addresses (a guard meant for CGI
    // programs, where HTTP_PROXY can come from a request header). The launcher is no CGI program,
    // and the proxy variables count in either case: name the upper-case one explicitly when it is
    // the only one set. NO_PROXY still applies, as libcurl reads it for any proxy.
    const auto http_proxy = normal->starts_with("http://") ? upper_case_http_proxy() : std::nullopt;
    curl_easy_setopt(h, CURLOPT_PROXY, http_proxy ? http_proxy->c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_URL, normal->c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    // What arrived before the end, or before the body broke off, is the caller's all the same.
    if (!t.stopped && t.head_delivered && handlers.on_body) (void)t.hand_over_joined();

    if (t.stopped) return std::unexpected(StoppedByCaller{std::move(*t.stopped)});
    std::string detail = m_impl->error_buffer[0] != '\0' ? m_impl->error_buffer : curl_easy_strerror(rc);
    const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;

    if (rc == CURLE_OK) {
        if (!t.deliver_head()) return std::unexpected(StoppedByCaller{std::move(*t.stopped)});
        return std::move(t.head);
    }
    // A final head arrived: the failure belongs to the body. The caller still sees the head
    // first, as it would have had the body started.
    if (t.head_complete && !t.is_redirect) {
        if (!t.deliver_head()) return std::unexpected(StoppedByCaller{std::move(*t.stopped)});
        return std::unexpected(make_error(ErrorKind::body, {}, std::move(detail), timed_out));
    }
    if (rc == CURLE_TOO_MANY_REDIRECTS) {
        return std::unexpected(make_error(ErrorKind::redirect, t.redirect_from, std::move(detail)));
    }
    if (t.head_complete && t.is_redirect && (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT)) {
        // libcurl gave up on the Location itself (another scheme, or no URL at all).
        return std::unexpected(make_error(ErrorKind::redirect, t.redirect_from, std::move(detail)));
    }
    return std::unexpected(make_error(ErrorKind::request, t.effective_url(), std::move(detail), timed_out));
}

std::optional<std::string> normalise_url(std::string_view url) {
    global_init();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::nullopt;
    // A NUL would end the address early: what goes out would not be what was asked for.
    if (url.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    // Host names compare without case; write them the way the URL standard does.
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
        const std::string lower = text::ascii_lower(host);
        curl_free(host);
        if (curl_url_set(u.get(), CURLUPART_HOST, lower.c_str(), 0) != CURLUE_OK) return std::nullopt;
    }
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || out == nullptr) {
        return std::nullopt;
    }
    std::string result(out);
    curl_free(out);
    return result;
}

}  // namespace lunvar::net
