// The game installation commands: verified download, safe extraction, folder removal
// and the local version record.
#pragma once

#include <string_view>

#include "context.hpp"

namespace lunvar::install {

[[nodiscard]] CommandResult download_game_update(const AppHandle& app, std::string_view url, std::string_view dest_path,
                                                 std::string_view expected_sha256);
// Emits "game-extract-progress" while it unpacks.
[[nodiscard]] CommandResult extract_zip(const AppHandle& app, std::string_view zip_path, std::string_view dest_path);
// The same unpacking without events (the publishing tool's check of an archive).
[[nodiscard]] CommandResult extract_zip(std::string_view zip_path, std::string_view dest_path);
[[nodiscard]] CommandResult delete_game_folder(std::string_view path);
[[nodiscard]] CommandResult read_local_version(const AppHandle& app);
[[nodiscard]] CommandResult write_local_version(const AppHandle& app, std::string_view version,
                                                std::string_view hash_sha256);

}  // namespace lunvar::install
