// One writing process per data folder. Every command that writes (download, extraction, removal,
// version record) first reserves the launcher's data folder for this process, whatever paths it
// was given, and keeps it until the process ends: two launchers, or the launcher and lunvar-cli,
// never delete, download into or unpack into the same game at once.
#pragma once

#include <expected>
#include <string>

namespace lunvar::install {

// Reserves the data folder for this process; at once and without waiting. A process never
// refuses itself: once held, every later call succeeds. Fails with the command's Portuguese
// text when another process holds it, or when the folder cannot be reserved at all.
[[nodiscard]] std::expected<void, std::string> hold_data_folder();

}  // namespace lunvar::install
