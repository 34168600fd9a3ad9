// Where things are on Linux: the XDG data folder, the temporary folder and /proc/self/exe.
#include <cstdlib>

#include "config.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"

namespace lunvar::platform {

std::expected<std::filesystem::path, std::string> local_data_root() {
    // An empty or relative XDG_DATA_HOME is to be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::unexpected(std::string("unknown path"));
}

std::expected<std::filesystem::path, std::string> app_local_data() {
    auto root = local_data_root();
    if (!root) return root;
    return *root / std::string(config::kIdentifier);
}

std::expected<std::filesystem::path, std::string> running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("Falha ao localizar o executável do launcher: " + os_error_text(ec));
    return path;
}

// A Linux launcher is one file that an update replaces in place: its own path stays.
std::filesystem::path stable_start_path(const std::filesystem::path& program) { return program; }

std::filesystem::path temp_root() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : dir;
}

}  // namespace lunvar::platform
