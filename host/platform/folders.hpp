// Where the launcher keeps its data, resolved anew on every call.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lunvar::platform {

// The user's local application data folder: FOLDERID_LocalAppData on Windows,
// $XDG_DATA_HOME or ~/.local/share on Linux. Fails with "unknown path".
[[nodiscard]] std::expected<std::filesystem::path, std::string> local_data_root();

// local_data_root() joined with the application identifier.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_local_data();

// The system's temporary folder.
[[nodiscard]] std::filesystem::path temp_root();

// UTF-8 text <-> path, so that non-ASCII user names survive on every platform.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace lunvar::platform
