/*
 * Gives the process tests a recorder for events and polling helpers that observe child processes
 * through the files they write and through /proc. Watcher threads append to the recorder under its
 * mutex while a test blocks in wait_for, and events() hands out a copy taken under the same mutex.
 * The handle from make_app is bound to objects that are never destroyed or live in statics. Each
 * wait gives up after kHangLimit and says so by false or nullopt, so callers must check the
 * result.
 */
#include "game_process.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/support.hpp"

namespace lunvar::test {

std::expected<void, std::string> RecordingSink::emit(std::string_view event, Json payload) {
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(event), std::move(payload));
    }
    // Notified after the lock's scope has closed, so a woken waiter does not block on a mutex
    // still held here.
    m_arrived.notify_all();
    return {};
}

bool RecordingSink::wait_for(std::size_t count) {
    std::unique_lock lock(m_mutex);
    // The predicate also counts events that arrived before the call. More than `count` passes too,
    // so an exact number must be checked through events().
    return m_arrived.wait_for(lock, kHangLimit, [&] { return m_events.size() >= count; });
}

std::vector<std::pair<std::string, Json>> RecordingSink::events() {
    std::lock_guard lock(m_mutex);
    return m_events;
}

void NoShell::exit_process(int) { std::abort(); }

TestApp make_app() {
    // Never freed, on purpose: see the header. Kept in a list that lives as long as the process,
    // so that the leak checker sees them as still in use rather than as lost.
    static auto* const kept = new std::vector<RecordingSink*>;
    auto* sink = new RecordingSink;
    kept->push_back(sink);
    static NoShell shell;
    static const RuntimeSettings settings;
    return {*sink, AppHandle{*sink, settings, shell}};
}

std::string unique_suffix() {
    static std::atomic<int> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::filesystem::path make_game(const std::filesystem::path& folder, const std::string& exe_name,
                                const std::string& behaviour) {
    std::filesystem::create_directories(folder);
    const auto exe = folder / exe_name;
    std::filesystem::copy_file(LUNVAR_STANDIN_GAME, exe, std::filesystem::copy_options::overwrite_existing);
    write_file(folder / "behaviour.txt", behaviour);
    return exe;
}

std::optional<long> wait_for_number(const std::filesystem::path& file) {
    const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (std::filesystem::exists(file)) return std::stol(read_file(file));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

namespace {
std::optional<std::string> stat_after_comm(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    // The name in parentheses may itself hold ")", so the last one ends it: "12 (a) b) S 1" yields
    // "S 1".
    const auto close = stat.rfind(')');
    if (!in || close == std::string::npos) return std::nullopt;
    return stat.substr(close + 2);
}
}  // namespace

bool process_ended(long pid) {
    const auto rest = stat_after_comm(pid);
    return !rest || rest->front() == 'Z';
}

bool wait_until_ended(long pid) {
    const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (process_ended(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::optional<long> session_of(long pid) {
    const auto rest = stat_after_comm(pid);
    if (!rest) return std::nullopt;
    std::istringstream fields(*rest);
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    if (!(fields >> state >> parent >> group >> session)) return std::nullopt;
    return session;
}

}  // namespace lunvar::test
