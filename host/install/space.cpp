#include "install/space.hpp"

#include <system_error>

#include "platform/files.hpp"

namespace lunvar::install {

namespace {

constexpr std::uint64_t kKib = 1024;
constexpr std::uint64_t kMib = 1024 * 1024;

// bytes / unit to the nearest tenth, ties upward, without leaving integers (so a tie is a tie).
std::string tenths(std::uint64_t bytes, std::uint64_t unit) {
    const std::uint64_t whole = bytes / unit;
    const std::uint64_t rest = (bytes % unit) * 10;  // below 10 * unit: no overflow
    std::uint64_t tenth = rest / unit;
    std::uint64_t count = whole;
    if ((rest % unit) * 2 >= unit) ++tenth;
    if (tenth == 10) {
        ++count;
        tenth = 0;
    }
    return std::to_string(count) + "." + std::to_string(tenth);
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    return bytes < kMib ? tenths(bytes, kKib) + " KB" : tenths(bytes, kMib) + " MB";
}

std::optional<std::string> refuse_for_space(const std::filesystem::path& folder, std::string_view folder_text,
                                            std::uint64_t needed) {
    if (needed == 0) return std::nullopt;
    // A folder still to be made takes its room from the nearest one that exists.
    auto asked = folder.empty() ? std::filesystem::path(".") : folder;
    for (std::error_code ec;
         !std::filesystem::exists(asked, ec) && asked.has_parent_path() && asked.parent_path() != asked;) {
        asked = asked.parent_path();
    }
    const auto room = platform::free_space(asked);
    if (!room || room->compressing || needed <= room->free) return std::nullopt;
    return "Espaço insuficiente em '" + std::string(folder_text) + "': são necessários " + size_text(needed) +
           " e há " + size_text(room->free) + " livres";
}

}  // namespace lunvar::install
