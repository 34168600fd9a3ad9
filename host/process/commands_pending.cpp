// FIXME: placeholders until the process commands land.
#include "process/commands.hpp"

namespace lunvar::process {

namespace {
// Turns a command name into an error result, so the page hears a refusal rather than a success.
CommandResult pending(std::string_view name) {
    return std::unexpected("O comando " + std::string(name) + " ainda não foi implementado.");
}
}  // namespace

// commands.cpp defines these same three functions, so only one of the two can be linked.
CommandResult launch_game(const AppHandle&, std::string_view) { return pending("launch_game"); }
CommandResult is_process_running(std::string_view) { return pending("is_process_running"); }
CommandResult kill_game_process(std::string_view) { return pending("kill_game_process"); }

}  // namespace lunvar::process
