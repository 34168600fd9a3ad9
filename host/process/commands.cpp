#include "process/commands.hpp"

#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn.hpp"
#include "process/rules.hpp"

namespace lunvar::process {

namespace {

// Waits for the game and announces its end. Started before the game itself, so that a
// thread that cannot be created leaves no game running without a watcher; it is told
// nothing (an empty optional) when the game then fails to start.
void watch(std::future<std::optional<platform::ChildProcess>> handed_over, EventSink& events) noexcept {
    try {
        auto child = handed_over.get();
        if (!child) return;
        // The exit code and a failed wait are dropped alike: the page only needs to know
        // that the game is no longer there to wait for.
        (void)child->wait();
        (void)events.emit("game-exited", nullptr);
    } catch (...) {
        // An emission that throws must not end the launcher from a detached thread.
    }
}

}  // namespace

CommandResult launch_game(const AppHandle& app, std::string_view exe_path) {
    const auto folder = folder_part(exe_path, platform::native_path_syntax());
    // A NUL would make the system start the program named by the part before it.
    if (!folder || exe_path.find('\0') != std::string_view::npos) return std::unexpected(invalid_path_text(exe_path));

    std::promise<std::optional<platform::ChildProcess>> hand_over;
    try {
        std::thread(watch, hand_over.get_future(), std::ref(app.events)).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(launch_failed_text(exe_path, platform::os_error_text(e.code())));
    }

    auto child = platform::spawn_detached(platform::path_from_utf8(exe_path), platform::path_from_utf8(*folder));
    if (!child) {
        hand_over.set_value(std::nullopt);
        return std::unexpected(launch_failed_text(exe_path, child.error()));
    }
    hand_over.set_value(std::move(*child));
    return nullptr;
}

CommandResult is_process_running(std::string_view process_name) {
    // The tool would be asked about the part before a NUL, another name than the one given.
    if (process_name.find('\0') != std::string_view::npos) {
        return std::unexpected(query_failed_text(platform::kNulInPathText));
    }
    const auto listing = platform::process_listing(process_name);
    if (!listing) return std::unexpected(query_failed_text(listing.error()));
    return listing_mentions(*listing, process_name);
}

CommandResult kill_game_process(std::string_view process_name) {
    if (process_name.find('\0') != std::string_view::npos) {
        return std::unexpected(kill_failed_text(platform::kNulInPathText));
    }
    const auto code = platform::kill_image(process_name);
    if (!code) return std::unexpected(kill_failed_text(code.error()));
    if (*code != 0) return std::unexpected(kill_refused_text(process_name, *code));
    return nullptr;
}

}  // namespace lunvar::process
