// The shell's logic, shared by every adapter (WebKitGTK, WebView2, lunvar-cli): reading the
// page's messages, answering calls, delivering events in batches, the navigation rule, the
// page-serving answer, the page-life rule and the order of tear-down. No toolkit header here:
// an adapter only translates between its toolkit and this class.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge.hpp"
#include "embedded.hpp"

namespace lunvar::shell {

// A page message that passed the secret check: its call id, and the call or why it could
// not be decoded (answered to the page as the call's error).
struct PageMessage {
    std::uint64_t id = 0;
    std::expected<Call, std::string> call;
};

// Reads one message of the injected bridge script. The script writes the secret and the call
// id first, so they are checked before the rest is parsed: a message without this process's
// secret, or whose id cannot be read, is dropped (nullopt) and never answered; one that has
// them but cannot be decoded (malformed, oversized, too deep, lone surrogates) is answered
// with an error string for its id.
[[nodiscard]] std::optional<PageMessage> read_page_message(std::string_view text, std::string_view secret);

// Whether `uri` lies inside `origin` ("app://launcher", "https://launcher.lunvar").
[[nodiscard]] bool is_in_origin(std::string_view uri, std::string_view origin);

enum class NavigationVerdict {
    stay,            // the app's own page: let the view go there
    open_in_system,  // refuse, and hand the address to the system's default handler
    refuse,          // refuse and do nothing else
};

struct Navigation {
    std::string_view uri;
    bool new_window = false;      // window.open or a link with a target
    bool user_initiated = false;  // a click, not a script
};

// The view never leaves the app's origin and never opens a second window. What the player
// clicked (http, https, mailto, tel) goes to the system instead, so a news link opens the
// browser rather than stranding the player; a script alone never starts another program.
[[nodiscard]] NavigationVerdict decide_navigation(std::string_view app_origin, const Navigation& navigation);

// The answer to a request for one of the page's files.
struct PageResponse {
    int status = 200;
    std::string_view reason = "OK";
    std::span<const std::byte> body;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type first
};

// The embedded file that answers `path` (query and fragment ignored), with its content type,
// the content security policy and nosniff; 404 only when the table holds no page at all.
[[nodiscard]] PageResponse page_response(std::span<const EmbeddedFile> files, std::string_view path);

// A key press as the page-life rule sees it: key names as on a keyboard ("F5", "R", "Left",
// "Plus", "Minus", "0", "BrowserBack"), letters upper-case.
struct KeyChord {
    std::string_view key;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// The keys that would reload, navigate, zoom, print or inspect the page: the adapter swallows
// them. Editing keys (Ctrl+C, Ctrl+V, Ctrl+X, Ctrl+A, Ctrl+Z) are not among them.
[[nodiscard]] bool is_page_life_key(const KeyChord& chord);

// What the core needs of the adapter: a way to run one batch of answers and events in the page.
class PageAdapter {
public:
    virtual ~PageAdapter() = default;
    // Hands `batch`, made for the page of `generation`, to the page. The adapter calls
    // ShellCore::batch_delivered(generation) once the page has run it (or at once when there
    // is no page to run it). A page whose process died may never complete it.
    virtual void deliver(const Json& batch, std::uint64_t generation) = 0;
};

class ShellCore {
public:
    ShellCore(MainLoop& loop, ShellServices& services, const RuntimeSettings& settings, PageAdapter& page);
    ~ShellCore();
    ShellCore(const ShellCore&) = delete;
    ShellCore& operator=(const ShellCore&) = delete;

    [[nodiscard]] const std::string& secret() const { return m_secret; }
    [[nodiscard]] EventHub& events() { return *m_events; }

    // The window's start: the page's first launcher update check is asked for while the page
    // loads, so its answer is there when the page asks (see Updater::prefetch_check).
    void prefetch_launcher_check() { m_bridge->prefetch_launcher_check(); }

    // A message from the page; `source` is the address of the document that sent it. Main thread.
    void on_page_message(std::string_view text, std::string_view source, std::string_view app_origin);
    // A call of a trusted caller (lunvar-cli): answered in the next batch as entry ["r"|"e", id, value].
    void call(std::uint64_t id, Call call);

    // The script that runs one batch in the page.
    [[nodiscard]] std::string delivery_script(const Json& batch) const;
    // The page of `generation` has taken the batch in flight; the next one may go. A batch of
    // a page that has since been replaced changes nothing.
    void batch_delivered(std::uint64_t generation);

    // A new document of the app is loading (the first load, or the reload after the page's
    // process died): the old page's listener registrations, channels and pending answers go, so
    // none of its callback ids reaches the new page, and a batch the old page never completed
    // no longer holds back the new page's.
    void page_started();

    // The window is gone: ends the process with `code`. A command on the serial lane (an
    // extraction) runs to its end first, so no game folder is left half-written by us; downloads
    // on the worker pool are abandoned at once (their ".part" file stays for the next attempt).
    [[noreturn]] void end(int code);

private:
    void answer(std::uint64_t id, std::uint64_t generation, CommandResult result);
    void flush();
    void take_events();

    MainLoop& m_loop;
    ShellServices& m_services;
    PageAdapter& m_page;
    std::string m_secret;
    // Declared in the order of their use: workers emit into the hub and post answers through
    // the bridge, so the destructor stops the workers before anything they touch goes.
    std::unique_ptr<EventHub> m_events;
    std::unique_ptr<WorkerPool> m_pool;
    std::unique_ptr<WorkerPool> m_lane;
    std::unique_ptr<Bridge> m_bridge;

    Json m_outbox = Json::array();
    bool m_in_flight = false;
    std::uint64_t m_generation = 1;
};

// A fresh random secret for this process.
[[nodiscard]] std::string make_secret();

}  // namespace lunvar::shell
