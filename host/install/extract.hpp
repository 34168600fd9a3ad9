// The one archive extractor, behind the game's extract_zip and the launcher installer that
// arrives inside a ZIP archive: the same reading, the same safe-name rule, the same bounds.
#pragma once

#include <string_view>

#include "context.hpp"
#include "install/safe_name.hpp"

namespace lunvar::install {

// Unpacks the archive file below `dest_path` as extract_zip does, with the given name rules
// (extract_zip takes this system's; an installer for Windows takes Windows's wherever it is
// unpacked). Fails with extract_zip's texts.
[[nodiscard]] CommandResult extract_archive(std::string_view zip_path, std::string_view dest_path, NameRules rules);

}  // namespace lunvar::install
