// What a host command may use of the running application: event emission, the
// settings in force, and the few shell controls the updater needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lunvar {

// Ordered, so that payloads and records go out with their keys in the documented order.
using Json = nlohmann::ordered_json;
// A host command's outcome: a JSON result, or the one Portuguese text that reaches the page.
using CommandResult = std::expected<Json, std::string>;

// Emits host events. Safe to call from any thread; delivery happens later on the main
// thread, in emission order per thread. An event nobody listens to is dropped.
class EventSink {
public:
    virtual ~EventSink() = default;
    [[nodiscard]] virtual std::expected<void, std::string> emit(std::string_view event, Json payload) = 0;
};

// A one-way message channel from a host operation back to a page callback
// (the updater's progress). Sending is thread-safe and never blocks.
struct Channel {
    std::function<void(Json)> send = [](Json) {};
};

// Settings in force for this process: the compiled-in values, which only lunvar-cli may replace.
struct RuntimeSettings {
    std::string file_server_base_url;
    std::string updater_endpoint;
    std::string updater_pubkey;              // Base64 of the minisign public-key text
    std::string ca_pem;                      // roots trusted by the host's own HTTPS requests
    std::vector<std::string> launcher_args;  // the launcher's own arguments, without the program
    bool handover = true;                    // false: report the installer instead of starting it
    // How long a download may receive nothing before it fails; tests shorten it.
    std::chrono::milliseconds http_stall_timeout{30000};
    // How long a document read whole (the update manifest, an archive's index) may take in all,
    // besides its size bound: a trickle must not hold a worker for hours. Tests shorten it.
    std::chrono::milliseconds http_document_timeout{120000};
};

// Shell controls that end or restart the process.
class ShellControl {
public:
    virtual ~ShellControl() = default;
    // The clean-up the shell runs before the process ends normally.
    virtual void cleanup_before_exit() = 0;
    [[noreturn]] virtual void exit_process(int code) = 0;
};

// The application handle the bridge passes to the commands that need it.
struct AppHandle {
    EventSink& events;
    const RuntimeSettings& settings;
    ShellControl& shell;
};

}  // namespace lunvar
