// The launcher's self-updater service: the update check and the signed installer
// download with its hand-over. Both run on worker threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "context.hpp"
#include "platform/handover.hpp"

namespace lunvar::update {

// What the updater takes from the system, replaceable so that tests can run the hand-over
// of another platform's build or aim it at a file other than the running program.
struct UpdaterOptions {
    std::optional<platform::UpdateTarget> target;  // none: this build's platform::update_target()
    std::filesystem::path launcher_file;           // empty: the running program (replace_file hand-over)
    std::filesystem::path temp_root;               // empty: the system's temporary folder
    // The most data a legacy signature (over the data itself, not its digest) is checked over;
    // such an installer has to be held in memory until the end. Tests make it small.
    std::size_t legacy_signed_limit = std::size_t{128} << 20;
    // How long an answer asked for at the launcher's start stands in for the first check's own
    // request; older, the published manifest may have changed since.
    std::chrono::milliseconds early_answer_life{10000};
};

class Updater {
public:
    Updater();
    explicit Updater(UpdaterOptions options);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The request of the page's first check, for the caller to run on a worker thread at once, so
    // that its answer is there when the page, still loading, asks: that check, if it comes within
    // seconds, takes this answer instead of asking again (a failed request is asked again).
    // `app.settings` must outlive the request.
    [[nodiscard]] std::function<void()> prefetch_check(const AppHandle& app);
    // "plugin:updater|check": a LauncherUpdate object, or null when nothing newer is published.
    [[nodiscard]] CommandResult check(const AppHandle& app);
    // "plugin:updater|download_and_install" for the release remembered under `rid`.
    [[nodiscard]] CommandResult download_and_install(const AppHandle& app, std::uint64_t rid, const Channel& on_event);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace lunvar::update
