// The shell's logic, shared by every adapter. See core.hpp.
#include "shell/core.hpp"

#include <charconv>
#include <cstdlib>
#include <random>

#include "config.hpp"
#include "content_policy.hpp"
#include "content_types.hpp"
#include "json_input.hpp"
#include "permissions.hpp"
#include "shell/page_files.hpp"

namespace lunvar::shell {

namespace {

constexpr std::string_view kSecretKey = "{\"secret\":\"";
constexpr std::string_view kIdKey = "\",\"id\":";
// Call ids the page hands out: counted from 1, within what a JavaScript number holds exactly.
constexpr std::uint64_t kMaxCallId = (std::uint64_t{1} << 53) - 1;

// Compares without stopping at the first difference, so timing tells nothing of the secret.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::unexpected<std::string> undecodable(std::string_view why) {
    return std::unexpected("invalid message: " + std::string(why));
}

}  // namespace

std::optional<PageMessage> read_page_message(std::string_view text, std::string_view secret) {
    if (secret.empty() || !text.starts_with(kSecretKey)) return std::nullopt;
    std::string_view rest = text.substr(kSecretKey.size());
    if (rest.size() < secret.size() || !same_secret(rest.substr(0, secret.size()), secret)) return std::nullopt;
    rest = rest.substr(secret.size());
    if (!rest.starts_with(kIdKey)) return std::nullopt;
    rest = rest.substr(kIdKey.size());
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    if (ec != std::errc() || id == 0 || id > kMaxCallId || end == rest.data() + rest.size() ||
        (*end != ',' && *end != '}')) {
        return std::nullopt;
    }

    PageMessage message{id, undecodable("")};
    auto json = parse_json_input(text, JsonBounds{kMaxBridgeMessageBytes});
    if (!json) {
        message.call = undecodable(json.error());
        return message;
    }
    const auto name = json->find("name");
    if (name == json->end() || !name->is_string()) {
        message.call = undecodable("the call has no command name");
        return message;
    }
    Call call;
    call.name = name->get<std::string>();
    if (const auto bytes = json->find("bytes"); bytes != json->end() && bytes->is_boolean() && bytes->get<bool>()) {
        call.bytes_payload = true;
    } else if (const auto args = json->find("args"); args != json->end()) {
        call.args = std::move(*args);
    }
    message.call = std::move(call);
    return message;
}

bool is_in_origin(std::string_view uri, std::string_view origin) {
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

NavigationVerdict decide_navigation(std::string_view app_origin, const Navigation& navigation) {
    if (!navigation.new_window && is_in_origin(navigation.uri, app_origin)) return NavigationVerdict::stay;
    if (navigation.user_initiated && !is_in_origin(navigation.uri, app_origin) &&
        permissions::is_openable_url(navigation.uri)) {
        return NavigationVerdict::open_in_system;
    }
    return NavigationVerdict::refuse;
}

PageResponse page_response(std::span<const EmbeddedFile> files, std::string_view path) {
    if (const auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
    PageResponse response;
    const EmbeddedFile* file = find_page_file(files, path.empty() ? "/" : path);
    if (file == nullptr) {
        response.status = 404;
        response.reason = "Not Found";
        response.headers = {{"Content-Type", "text/plain"}};
    } else {
        response.body = file->bytes;
        response.headers = {{"Content-Type", std::string(config::content_type_for(file->path))}};
    }
    // The policy travels as a header with every file, so the page cannot drop it.
    response.headers.emplace_back("Content-Security-Policy", config::content_security_policy());
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

bool is_page_life_key(const KeyChord& c) {
    const auto k = c.key;
    // Reload, inspect, caret browsing and the browser keys, with or without modifiers.
    if (k == "F5" || k == "F12" || k == "F7" || k == "BrowserRefresh" || k == "BrowserBack" || k == "BrowserForward" ||
        k == "BrowserHome" || k == "Refresh" || k == "Back" || k == "Forward") {
        return true;
    }
    // History.
    if (c.alt && !c.ctrl && (k == "Left" || k == "Right" || k == "Home")) return true;
    if (!c.ctrl) return false;
    // Reload, print, view source, zoom.
    if (k == "R" || k == "P" || k == "U" || k == "Plus" || k == "Minus" || k == "Equal" || k == "0" || k == "KP_Add" ||
        k == "KP_Subtract" || k == "KP_0") {
        return true;
    }
    // The inspector's keys.
    return c.shift && (k == "I" || k == "J" || k == "C");
}

std::string make_secret() {
    std::random_device rd;  // the OS's entropy source on both platforms
    static constexpr char kHex[] = "0123456789abcdef";
    std::string secret;
    for (int i = 0; i < 32; ++i) secret += kHex[rd() & 0xF];
    return secret;
}

ShellCore::ShellCore(MainLoop& loop, ShellServices& services, const RuntimeSettings& settings, PageAdapter& page)
    : m_loop(loop), m_services(services), m_page(page), m_secret(make_secret()) {
    m_events = std::make_unique<EventHub>([this] {
        // From any thread: the flush itself runs on the main thread.
        m_loop.post([this] { flush(); });
    });
    m_pool = std::make_unique<WorkerPool>(4);
    // The lane's commands (unpacking a game, removing its folder) give way to the window.
    m_lane = std::make_unique<WorkerPool>(1, true);
    m_bridge = std::make_unique<Bridge>(m_loop, *m_pool, *m_lane, *m_events, m_services, settings);
}

ShellCore::~ShellCore() {
    // Workers first: a running task may still emit into the hub or post an answer.
    m_lane->stop();
    m_pool.reset();
    m_lane.reset();
    m_bridge.reset();
    m_events.reset();
}

void ShellCore::on_page_message(std::string_view text, std::string_view source, std::string_view app_origin) {
    // Only the app's own document may call; the secret then proves it is the top frame's script.
    if (!is_in_origin(source, app_origin)) return;
    auto message = read_page_message(text, m_secret);
    if (!message) return;
    if (!message->call) {
        answer(message->id, m_generation, std::unexpected(message->call.error()));
        return;
    }
    call(message->id, std::move(*message->call));
}

void ShellCore::call(std::uint64_t id, Call call) {
    m_bridge->invoke(std::move(call), [this, id, generation = m_generation](CommandResult result) {
        answer(id, generation, std::move(result));
    });
}

void ShellCore::answer(std::uint64_t id, std::uint64_t generation, CommandResult result) {
    // An answer meant for a page that has since been replaced would hit the new page's call
    // of the same number.
    if (generation != m_generation) return;
    // Everything emitted before this answer goes ahead of it: a command's last progress event
    // never arrives after its result.
    take_events();
    m_outbox.push_back(result ? Json::array({"r", id, std::move(*result)}) : Json::array({"e", id, result.error()}));
    flush();
}

void ShellCore::take_events() {
    for (auto& d : m_events->drain()) {
        m_outbox.push_back(
            Json::array({d.callback, d.event.empty() ? Json() : Json(d.event), std::move(d.payload), d.listener_id}));
    }
}

// One batch per flush and one flush in flight: a burst of progress events costs the page one
// script instead of thousands, and the main thread never queues more than the page can take.
void ShellCore::flush() {
    if (m_in_flight) return;  // batch_delivered() flushes what gathered meanwhile
    take_events();
    if (m_outbox.empty()) return;
    Json batch = Json::array();
    batch.swap(m_outbox);
    m_in_flight = true;
    m_page.deliver(batch, m_generation);
}

void ShellCore::batch_delivered(std::uint64_t generation) {
    // A late completion from a dead page must not let a second batch go beside the new page's.
    if (generation != m_generation) return;
    m_in_flight = false;
    flush();
}

std::string ShellCore::delivery_script(const Json& batch) const {
    return "window.__lunvarDeliver && window.__lunvarDeliver(\"" + m_secret + "\"," +
           batch.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

void ShellCore::page_started() {
    ++m_generation;
    // The old page's batch may never complete (its process is gone); the new page's go freely.
    m_in_flight = false;
    m_outbox = Json::array();
    m_events->reset_page();
}

void ShellCore::end(int code) {
    m_lane->stop();
    m_services.exit_process(code);
    std::abort();  // the compiler does not carry [[noreturn]] through a virtual call
}

}  // namespace lunvar::shell
