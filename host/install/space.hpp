// Whether what a command is about to write fits on the disk, asked before it writes anything:
// a disk found full half-way leaves the player with a broken installation and a system error,
// where a refusal up front can say how much is needed and how much there is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lunvar::install {

// A byte count as the page's action bar writes it: one decimal after a full stop, " KB" below
// 1 MiB and " MB" from there on, the tenth rounded to nearest with ties upward.
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// The refusal "Espaço insuficiente em '{folder_text}': são necessários {needed} e há {free} livres"
// when `needed` bytes do not fit in the free space the system reports for `folder` (or, while
// `folder` does not exist yet, for its nearest existing parent). None when they fit, and none
// when no promise can be made: the file system compresses, or it cannot say how much is free.
[[nodiscard]] std::optional<std::string> refuse_for_space(const std::filesystem::path& folder,
                                                          std::string_view folder_text, std::uint64_t needed);

}  // namespace lunvar::install
