// The game process commands: launch with exit watch, query and termination by image name.
#pragma once

#include <string_view>

#include "context.hpp"

namespace lunvar::process {

[[nodiscard]] CommandResult launch_game(const AppHandle& app, std::string_view exe_path);
[[nodiscard]] CommandResult is_process_running(std::string_view process_name);
[[nodiscard]] CommandResult kill_game_process(std::string_view process_name);

}  // namespace lunvar::process
