// What the launch, query and kill tests share: an event sink that records, an application
// handle around it, and stand-in games laid out in temporary folders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context.hpp"

namespace lunvar::test {

// Records every event; the watcher threads emit from their own threads.
class RecordingSink : public EventSink {
public:
    std::expected<void, std::string> emit(std::string_view event, Json payload) override;
    // Waits until `count` events have arrived. The limit only keeps a broken build from
    // hanging the run; a correct one meets it at once.
    bool wait_for(std::size_t count);
    std::vector<std::pair<std::string, Json>> events();

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::pair<std::string, Json>> m_events;
};

class NoShell : public ShellControl {
public:
    void cleanup_before_exit() override {}
    [[noreturn]] void exit_process(int) override;
};

// A sink and a handle that stay valid for the whole test program: a watcher may still be
// waiting for a game that a failed test left behind.
struct TestApp {
    RecordingSink& sink;
    AppHandle handle;
};
TestApp make_app();

// A name no other test run uses.
std::string unique_suffix();

// Copies the stand-in game to `folder/exe_name` and writes its behaviour file there.
std::filesystem::path make_game(const std::filesystem::path& folder, const std::string& exe_name,
                                const std::string& behaviour);

// The number in `file` once the stand-in game has written it (nullopt on the hang limit).
std::optional<long> wait_for_number(const std::filesystem::path& file);

// Whether the process has ended: gone from /proc, or only a zombie left for its parent.
bool process_ended(long pid);
// Waits, up to the hang limit, until process_ended(pid).
bool wait_until_ended(long pid);

// Field 6 of /proc/PID/stat: the session the process belongs to.
std::optional<long> session_of(long pid);

constexpr auto kHangLimit = std::chrono::seconds(60);

}  // namespace lunvar::test
