#include "bridge.hpp"

#include <exception>

#include "commands.hpp"
#include "permissions.hpp"
#include "update/updater.hpp"

namespace lunvar {

Bridge::Bridge(MainLoop& loop, WorkerPool& pool, WorkerPool& lane, EventHub& events, ShellServices& shell,
               const RuntimeSettings& settings)
    : m_loop(loop),
      m_pool(pool),
      m_lane(lane),
      m_events(events),
      m_shell(shell),
      m_app{events, settings, shell},
      m_updater(std::make_unique<update::Updater>()) {}

Bridge::~Bridge() = default;

void Bridge::prefetch_launcher_check() { m_pool.submit(m_updater->prefetch_check(m_app)); }

void Bridge::invoke(Call call, Reply reply) {
    // No call may go unanswered, whatever a command throws.
    auto guarded = [](auto&& work) -> CommandResult {
        try {
            return work();
        } catch (const std::exception& e) {
            return std::unexpected(std::string("Erro interno: ") + e.what());
        } catch (...) {
            return std::unexpected(std::string("Erro interno desconhecido"));
        }
    };

    // The service form needs both parts; "plugin:foo" names nothing that exists.
    if (call.name.starts_with("plugin:") && call.name.find('|') != std::string::npos) {
        if (!permissions::is_granted(call.name)) {
            reply(std::unexpected("Command " + call.name + " not allowed by ACL"));
            return;
        }
        try {
            invoke_service(std::move(call), reply);
        } catch (const std::exception& e) {
            reply(std::unexpected(std::string("Erro interno: ") + e.what()));
        } catch (...) {
            reply(std::unexpected(std::string("Erro interno desconhecido")));
        }
        return;
    }

    const HostCommand* command = find_host_command(call.name);
    if (command == nullptr) {
        reply(std::unexpected("Command " + call.name + " not found"));
        return;
    }

    auto run = [this, command, call, guarded]() -> CommandResult {
        return guarded([&]() -> CommandResult {
            auto args = decode_string_args(command->name, call, command->keys);
            if (!args) return std::unexpected(args.error());
            return command->run(m_app, *args);
        });
    };
    if (command->on_worker) {
        // A download asked for again while it runs (the page was reloaded after its process
        // died) joins the running one; the download itself knows what counts as the same.
        run_async(std::move(reply), std::move(run));
    } else {
        // Off the main thread, so a long extraction never freezes the window; the lane's one
        // thread keeps the commands in arrival order, and answers come back through the loop
        // in the order they finished.
        run_on(m_lane, std::move(reply), std::move(run));
    }
}

void Bridge::run_async(Reply reply, std::function<CommandResult()> work) {
    run_on(m_pool, std::move(reply), std::move(work));
}

void Bridge::run_on(WorkerPool& where, Reply reply, std::function<CommandResult()> work) {
    where.submit([this, reply = std::move(reply), work = std::move(work)]() mutable {
        auto result = std::make_shared<CommandResult>(work());
        m_loop.post([reply = std::move(reply), result] { reply(std::move(*result)); });
    });
}

}  // namespace lunvar
