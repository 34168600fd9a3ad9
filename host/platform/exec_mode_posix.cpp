/*
 * Derives execute bits from a file's current read bits.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/exec_mode.hpp"
#include "platform/os_error.hpp"

namespace lunvar::platform {

std::expected<void, std::string> make_executable(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error_text());
    const mode_t readable = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    // Shifting by two turns each read bit into its execute bit: 0640 gives 0110, hence 0750.
    if (::chmod(path.c_str(), (st.st_mode & 07777) | (readable >> 2)) != 0) {
        return std::unexpected(last_os_error_text());
    }
    return {};
}

}  // namespace lunvar::platform
