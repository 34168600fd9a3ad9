// A second look at a ZIP archive's central directory for what libzip hides: the exact bytes of
// each entry's name. libzip shows a NUL inside a name as a blank, which would let "a\0b" pass the
// safe-name check as "a b"; the launcher must refuse it instead.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace lunvar::install {

// For every entry in central-directory order: whether the name that forms its path (the
// Info-ZIP Unicode path when the entry carries a valid one, else the stored name) holds a NUL.
// Fails when the directory cannot be walked; the caller then relies on libzip alone.
[[nodiscard]] std::expected<std::vector<bool>, std::string> names_with_nul(platform::File& archive);

}  // namespace lunvar::install
