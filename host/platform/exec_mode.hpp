// Program files unpacked from an archive: where the system has an executable bit, a file
// that the archive marks as a program must get it, or the game could not be started.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace lunvar::platform {

// Adds execute permission wherever read permission is granted (as `chmod +x` under a
// usual umask). Does nothing on systems where any file may be run.
[[nodiscard]] std::expected<void, std::string> make_executable(const std::filesystem::path& path);

}  // namespace lunvar::platform
