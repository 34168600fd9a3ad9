// lunvar-cli: the launcher's bridge without a window, for operators diagnosing a machine
// and for black-box tests. Prints each host event as one JSON line, then the outcome.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>

#include "bridge.hpp"
#include "build_settings.hpp"
#include "cli_options.hpp"
#include "config.hpp"
#include "embedded.hpp"
#include "json_input.hpp"
#include "platform/arguments.hpp"
#include "platform/files.hpp"
#include "shell/core.hpp"

namespace lunvar::cli {
namespace {

// The main thread's queue: tasks posted from any thread run here in order.
class CliLoop final : public MainLoop {
public:
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

    // Runs tasks until `done()` holds or the deadline passes; false on time-out.
    bool run_until(const std::function<bool()>& done, std::optional<std::chrono::steady_clock::time_point> deadline) {
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                auto ready = [this] { return !m_tasks.empty(); };
                if (deadline) {
                    if (!m_wake.wait_until(lock, *deadline, ready)) return false;
                } else {
                    m_wake.wait(lock, ready);
                }
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
};

void print_line(const Json& line) {
    std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

class CliShell final : public ShellServices {
public:
    void message_dialog(const DialogRequest&, std::function<void(CommandResult)> done) override {
        done(std::unexpected(std::string("Diálogos não estão disponíveis no lunvar-cli.")));
    }
    std::expected<void, std::string> open_url(const std::string& url) override {
        // A diagnostic tool reports the address instead of opening a browser.
        print_line({{"event", "open-url"}, {"payload", url}});
        return {};
    }
    std::expected<void, std::string> restart() override {
        return std::unexpected(std::string("O lunvar-cli não reinicia o launcher."));
    }
    void cleanup_before_exit() override { std::cout.flush(); }
    [[noreturn]] void exit_process(int code) override {
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(code);
    }
};

// The window-less page: prints every event as it is delivered and keeps the awaited answer.
// Answers come in the same ordered batches as events, so an outcome is printed only after
// every event emitted before it.
class CliPage final : public shell::PageAdapter {
public:
    explicit CliPage(std::optional<std::string> wait_event) : m_wait_event(std::move(wait_event)) {}

    void deliver(const Json& batch, std::uint64_t generation) override {
        for (const auto& entry : batch) {
            if (entry[0].is_string()) {
                if (entry[1] != awaited) continue;
                outcome = entry[0] == "r" ? CommandResult(entry[2]) : std::unexpected(entry[2].get<std::string>());
            } else if (entry[1].is_null()) {
                print_line({{"event", "update-progress"}, {"payload", entry[2]}});
            } else {
                if (m_wait_event && entry[1] == *m_wait_event) wanted_event_seen = true;
                print_line({{"event", entry[1]}, {"payload", entry[2]}});
            }
        }
        core->batch_delivered(generation);
    }

    shell::ShellCore* core = nullptr;
    std::uint64_t awaited = 0;
    std::optional<CommandResult> outcome;
    bool wanted_event_seen = false;

private:
    std::optional<std::string> m_wait_event;
};

std::expected<RuntimeSettings, std::string> settings_from(const Options& options,
                                                          const std::vector<std::string>& argv) {
    RuntimeSettings settings =
        config::runtime_settings(argv, {.file_server_base_url = options.file_server, .updater_pubkey = options.pubkey});
    for (const auto& file : options.trust_ca) {
        auto pem = platform::read_whole_file(platform::path_from_utf8(file));
        if (!pem) return std::unexpected("cannot read " + file);
        settings.ca_pem += "\n" + *pem;
    }
    settings.handover = options.handover;
    return settings;
}

int run(const std::vector<std::string>& argv) {
    auto options = parse_options(argv);
    if (!options) {
        std::cerr << "lunvar-cli: " << options.error() << '\n' << kUsage;
        return 2;
    }
    if (options->mode == Options::Mode::settings) {
        const EmbeddedFile* index = find_embedded(page_files(), "/index.html");
        const auto report =
            describe_build_settings(config::kVersion, config::file_server_base_url(),
                                    index ? std::optional<std::string_view>(index->text()) : std::nullopt,
                                    config::updater_pubkey(), config::ca_bundle_pem());
        std::cout << report.text << std::flush;
        return report.consistent ? 0 : 1;
    }
    // The same bounds as a message from the page.
    auto parsed_args = parse_json_input(options->args_json, {.max_bytes = kMaxBridgeMessageBytes});
    if (!parsed_args) {
        std::cerr << "lunvar-cli: JSON-ARGS is not valid JSON: " << parsed_args.error() << '\n' << kUsage;
        return 2;
    }
    Json args = std::move(*parsed_args);
    auto settings = settings_from(*options, argv);
    if (!settings) {
        std::cerr << "lunvar-cli: " << settings.error() << '\n';
        return 2;
    }

    CliLoop loop;
    CliShell shell;
    CliPage page(options->wait_event);
    shell::ShellCore core(loop, shell, *settings, page);
    page.core = &core;
    core.events().observe_all(true);

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options->timeout_seconds) {
        // Beyond what the clock can count (some three centuries), a time-out is no time-out.
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::duration<double> wanted(*options->timeout_seconds);
        const std::chrono::duration<double> room = std::chrono::steady_clock::time_point::max() - now;
        if (wanted < room) deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wanted);
    }

    std::optional<CommandResult>& outcome = page.outcome;
    std::uint64_t next_id = 1;
    auto call = [&](std::string name, Json call_args) {
        outcome.reset();
        page.awaited = next_id;
        core.call(next_id++, Call{std::move(name), std::move(call_args)});
        return loop.run_until([&] { return outcome.has_value(); }, deadline);
    };

    bool in_time;
    if (options->mode == Options::Mode::self_update) {
        in_time = call("plugin:updater|check", Json::object());
        if (in_time && *outcome && (*outcome)->is_object() && (*outcome)->contains("rid")) {
            const auto rid = (**outcome)["rid"];
            in_time = call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", {{"__channel", 1}}}});
        }
    } else {
        in_time = call(options->name, std::move(args));
    }
    // A call that failed will send no event: there is nothing to wait for.
    if (in_time && options->wait_event && !page.wanted_event_seen && outcome && *outcome) {
        in_time = loop.run_until([&] { return page.wanted_event_seen; }, deadline);
    }
    if (!in_time) {
        print_line({{"error", "Tempo esgotado."}});
        shell.exit_process(1);  // worker threads may still be blocked in the call; do not wait for them
    }
    if (*outcome) {
        print_line({{"result", **outcome}});
        shell.exit_process(0);
    }
    print_line({{"error", outcome->error()}});
    shell.exit_process(1);
}

}  // namespace
}  // namespace lunvar::cli

int main(int argc, char** argv) {
    const std::vector<std::string> args = lunvar::platform::program_arguments(argc, argv);
    return lunvar::cli::run(args);
}
