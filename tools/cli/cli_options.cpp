/*
 * Turns the argument list into Options, or into the message for the first problem met. The first
 * word picks the mode and sets the index past that subcommand's own words; one loop then reads the
 * remaining flags for invoke and self-update alike. The settings subcommand returns before that
 * loop.
 */
#include "cli_options.hpp"

#include <charconv>
#include <cmath>

#include "url_rules.hpp"

namespace lunvar::cli {

std::expected<Options, std::string> parse_options(const std::vector<std::string>& argv) {
    Options options;
    std::size_t i = 0;
    if (argv.empty()) return std::unexpected(std::string("missing subcommand"));
    if (argv[i] == "invoke") {
        if (argv.size() < 2 || argv[1].starts_with("--")) return std::unexpected(std::string("missing call name"));
        options.name = argv[1];
        i = 2;
        // The JSON is optional: in "invoke NAME --timeout 5" the next word is a flag, so the
        // default arguments stay. Its syntax is not checked here.
        if (i < argv.size() && !argv[i].starts_with("--")) options.args_json = argv[i++];
    } else if (argv[i] == "self-update") {
        options.mode = Options::Mode::self_update;
        i = 1;
    } else if (argv[i] == "settings") {
        // What the build was compiled with, nothing else: no option may change it.
        if (argv.size() > 1) return std::unexpected("settings takes no options");
        options.mode = Options::Mode::settings;
        return options;
    } else {
        return std::unexpected("unknown subcommand " + argv[i]);
    }
    for (; i < argv.size(); ++i) {
        const auto& flag = argv[i];
        // Handled before the check for a value, so this flag may stand last.
        if (flag == "--no-handover") {
            options.handover = false;
            continue;
        }
        if (i + 1 >= argv.size()) return std::unexpected(flag + " needs a value");
        const auto& value = argv[++i];
        if (flag == "--trust-ca") {
            // Repeats add up here, while a repeated flag that fills a single field replaces the
            // earlier value.
            options.trust_ca.push_back(value);
        } else if (flag == "--file-server") {
            auto normal = config::normalise_file_server_url(value);
            if (!normal) return std::unexpected("--file-server " + value + ": " + normal.error());
            options.file_server = std::move(*normal);
        } else if (flag == "--pubkey") {
            options.pubkey = value;
        } else if (flag == "--wait-event") {
            options.wait_event = value;
        } else if (flag == "--timeout") {
            double seconds = 0;
            // The number must use up the whole text: "5s" stops at the "s" and is refused.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // A number of seconds no clock can add (inf, nan) would end the wait at once.
            if (ec != std::errc() || end != value.data() + value.size() || !(seconds > 0) || !std::isfinite(seconds)) {
                return std::unexpected("--timeout takes a positive number of seconds");
            }
            options.timeout_seconds = seconds;
        } else {
            return std::unexpected("unknown option " + flag);
        }
    }
    return options;
}

}  // namespace lunvar::cli
