// Where things are: the launcher's data, the temporary folder and the running program itself,
// resolved anew on every call.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace lunvar::platform {

// The user's local application data folder: FOLDERID_LocalAppData on Windows,
// $XDG_DATA_HOME or ~/.local/share on Linux. Fails with "unknown path".
[[nodiscard]] std::expected<std::filesystem::path, std::string> local_data_root();

// local_data_root() joined with the application identifier.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_local_data();

// The system's temporary folder.
[[nodiscard]] std::filesystem::path temp_root();

// The file of the running program.
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_executable();

// The path that starts this program again after it has been replaced. An NSIS install keeps each
// release in a folder of its own (INSTALL\app-VERSION\), which the next update deletes, behind a
// stable starter of the same file name at INSTALL\ that starts whichever release is current:
// for a program in such a folder, that starter. Anywhere else (the MSI's one folder, a copy, any
// Linux program), `program` itself.
[[nodiscard]] std::filesystem::path stable_start_path(const std::filesystem::path& program);

}  // namespace lunvar::platform
