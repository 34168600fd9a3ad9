// The game process rules that hold on every system: which part of a path is the game's
// folder, how a process listing is searched for an image name, and the command texts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace lunvar::process {

// The folder part of a path, as the text before its last component with the separators
// that end it trimmed (a root keeps its separator). Empty for a bare file name. No value
// for the empty text and for a path that is only a root or, on Windows, only a drive or
// share: such a path names no program.
[[nodiscard]] std::optional<std::string> folder_part(std::string_view path, platform::PathSyntax syntax);

// Whether `name` occurs, ignoring ASCII case, in any of the listing texts. The texts are
// raw bytes (a tool's output, file names) and are decoded first. An empty name is found
// whatever the listing holds, even an empty one.
[[nodiscard]] bool listing_mentions(std::span<const std::string> texts, std::string_view name);

// The command texts the page shows.
[[nodiscard]] std::string invalid_path_text(std::string_view exe_path);
[[nodiscard]] std::string launch_failed_text(std::string_view exe_path, std::string_view error);
[[nodiscard]] std::string query_failed_text(std::string_view error);
[[nodiscard]] std::string kill_failed_text(std::string_view error);
[[nodiscard]] std::string kill_refused_text(std::string_view process_name, int code);

}  // namespace lunvar::process
