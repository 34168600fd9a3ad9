/*
 * Ties each command name the page may call to its argument keys, its thread and the function that
 * does the work. The bridge looks an entry up by name, decodes the keys into strings and passes
 * them to run in the same order. Commands that change files in the data folder first go through a
 * check that this process holds it; reading the version and the process commands skip that check.
 */
#include "commands.hpp"

#include "install/commands.hpp"
#include "install/data_lock.hpp"
#include "process/commands.hpp"

namespace lunvar {

namespace {

// A command that writes into the data folder runs only once this process holds it, so a second
// launcher or lunvar-cli fails at once rather than writing over this one's files.
template <typename Run>
CommandResult writing(Run run) {
    // A refusal becomes the answer of the command, and run is then not called at all.
    if (auto held = install::hold_data_folder(); !held) return std::unexpected(held.error());
    return run();
}

}  // namespace

std::span<const HostCommand> host_commands() {
    using Args = std::vector<std::string>;
    // Keys and indexes must change together: a[0] is the text of the first key, a[1] of the
    // second. No size check is needed in the lambdas, since decoding fails when a key is missing.
    static const HostCommand kCommands[] = {
        {"download_game_update",
         {"url", "destPath", "expectedSha256"},
         true,
         [](const AppHandle& app, const Args& a) {
             return writing([&] { return install::download_game_update(app, a[0], a[1], a[2]); });
         }},
        {"extract_zip",
         {"zipPath", "destPath"},
         false,
         [](const AppHandle& app, const Args& a) {
             // With on_worker false, extraction, deletion and version writes share one thread and
             // cannot overlap each other, though a download on the pool may run beside them.
             return writing([&] { return install::extract_zip(app, a[0], a[1]); });
         }},
        {"delete_game_folder",
         {"path"},
         false,
         [](const AppHandle&, const Args& a) { return writing([&] { return install::delete_game_folder(a[0]); }); }},
        {"read_local_version",
         {},
         false,
         [](const AppHandle& app, const Args&) { return install::read_local_version(app); }},
        {"write_local_version",
         {"version", "hashSha256"},
         false,
         [](const AppHandle& app, const Args& a) {
             return writing([&] { return install::write_local_version(app, a[0], a[1]); });
         }},
        {"launch_game",
         {"exePath"},
         false,
         [](const AppHandle& app, const Args& a) { return process::launch_game(app, a[0]); }},
        {"is_process_running",
         {"processName"},
         false,
         [](const AppHandle&, const Args& a) { return process::is_process_running(a[0]); }},
        {"kill_game_process",
         {"processName"},
         false,
         [](const AppHandle&, const Args& a) { return process::kill_game_process(a[0]); }},
    };
    return kCommands;
}

// Matches the exact name and returns null when there is none. The pointer leads into the static
// table, so the bridge can keep it in queued work.
const HostCommand* find_host_command(std::string_view name) {
    for (const auto& command : host_commands()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace lunvar
