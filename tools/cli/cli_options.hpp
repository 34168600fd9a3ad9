// lunvar-cli's command line.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace lunvar::cli {

// An empty optional means the flag was not given; without timeout_seconds, main sets no deadline
// and waits as long as the call takes.
struct Options {
    enum class Mode { invoke, self_update, settings } mode = Mode::invoke;
    std::string name;                   // the call, for invoke
    std::string args_json = "{}";       // its arguments
    std::vector<std::string> trust_ca;  // PEM files added to the built-in roots
    std::optional<std::string> file_server;
    std::optional<std::string> pubkey;
    std::optional<std::string> wait_event;
    std::optional<double> timeout_seconds;
    bool handover = true;
};

// Written by hand, so a flag added to parse_options must be added here too.
inline constexpr const char* kUsage =
    "usage: lunvar-cli invoke NAME [JSON-ARGS] [options]\n"
    "       lunvar-cli self-update [options]\n"
    "       lunvar-cli settings\n"
    "options: --trust-ca FILE  --file-server URL  --pubkey BASE64  --wait-event NAME  --timeout S  --no-handover\n";

// The subcommand is expected at argv[0], with no program name before it.
[[nodiscard]] std::expected<Options, std::string> parse_options(const std::vector<std::string>& argv);

}  // namespace lunvar::cli
