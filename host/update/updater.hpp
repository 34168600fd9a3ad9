// The launcher's self-updater service: the update check and the signed installer
// download with its hand-over. Both run on worker threads.
#pragma once

#include <cstdint>

#include "context.hpp"

namespace lunvar::update {

class Updater {
public:
    Updater();
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // "plugin:updater|check": a LauncherUpdate object, or null when nothing newer is published.
    [[nodiscard]] CommandResult check(const AppHandle& app);
    // "plugin:updater|download_and_install" for the release remembered under `rid`.
    [[nodiscard]] CommandResult download_and_install(const AppHandle& app, std::uint64_t rid, const Channel& on_event);

private:
    struct State;
    State* m_state;
};

}  // namespace lunvar::update
