// The one archive extractor, behind the game's extract_zip and the launcher installer that
// arrives inside a ZIP archive: the same reading, the same safe-name rule, the same bounds.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "context.hpp"
#include "install/safe_name.hpp"

namespace lunvar::install {

// Unpacks the archive file below `dest_path` as extract_zip does, with the given name rules
// (extract_zip takes this system's; an installer for Windows takes Windows's wherever it is
// unpacked). Fails with extract_zip's texts.
//
// `progress`, when given, hears on the calling thread how many bytes of entry data have been
// written out of the sum of the entries' sizes: once before the first entry, after each entry is
// handed out and about once a frame while the unpacking threads write (never less than before),
// and once more when the last entry is in place, then with both counts equal.
using ExtractProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;
[[nodiscard]] CommandResult extract_archive(std::string_view zip_path, std::string_view dest_path, NameRules rules,
                                            const ExtractProgress& progress = {});

}  // namespace lunvar::install
