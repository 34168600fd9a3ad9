// The command bridge: takes the page's calls on the main thread, checks them against
// the call table and the permission set, decodes their arguments, runs them where they
// belong, and answers each exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "call_args.hpp"
#include "context.hpp"
#include "event_hub.hpp"
#include "main_loop.hpp"
#include "worker_pool.hpp"

namespace lunvar {

namespace update {
class Updater;
}

// Answers a call; always invoked on the main thread, exactly once.
using Reply = std::function<void(CommandResult)>;

struct DialogRequest {
    std::string message;
    std::string title;
    std::string kind;  // "info", "warning" or "error"
    Json buttons;      // null, "Ok", "OkCancel", "YesNo", "YesNoCancel" or an object of custom labels
};

// What the bridge needs of the shell it runs in, beyond ending the process.
class ShellServices : public ShellControl {
public:
    // A message dialog modal to the window; `done` gets the pressed button's text.
    virtual void message_dialog(const DialogRequest& request, std::function<void(CommandResult)> done) = 0;
    // Hands an address to the system's default handler.
    [[nodiscard]] virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
    // Starts the launcher anew with its own arguments and ends this process.
    [[nodiscard]] virtual std::expected<void, std::string> restart() = 0;
};

class Bridge {
public:
    // `pool` runs the download and the updater's network work; `lane` (one thread) runs every
    // other host command, one at a time in arrival order, so none of them holds the main thread.
    Bridge(MainLoop& loop, WorkerPool& pool, WorkerPool& lane, EventHub& events, ShellServices& shell,
           const RuntimeSettings& settings);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Main thread only.
    void invoke(Call call, Reply reply);

    [[nodiscard]] const AppHandle& app() const { return m_app; }

    // The page's first launcher update check, asked now (the launcher's start, before its page loads).
    void prefetch_launcher_check();

private:
    void invoke_service(Call call, Reply reply);
    void run_async(Reply reply, std::function<CommandResult()> work);
    void run_on(WorkerPool& where, Reply reply, std::function<CommandResult()> work);

    MainLoop& m_loop;
    WorkerPool& m_pool;
    WorkerPool& m_lane;
    EventHub& m_events;
    ShellServices& m_shell;
    AppHandle m_app;
    std::unique_ptr<update::Updater> m_updater;
};

}  // namespace lunvar
