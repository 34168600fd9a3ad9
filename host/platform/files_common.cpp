// What the file layer builds the same way on every system from its own wrappers.
#include <algorithm>

#include "platform/files.hpp"

namespace lunvar::platform {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto file = File::open_for_read(path);
    if (!file) return std::unexpected(file.error());
    std::string bytes;
    std::uint64_t offset = 0;
    std::uint8_t buffer[16384];
    while (bytes.size() < max_bytes) {
        auto n = file->read_at(offset, std::span(buffer, std::min(sizeof buffer, max_bytes - bytes.size())));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        bytes.append(reinterpret_cast<const char*>(buffer), *n);
        offset += *n;
    }
    return bytes;
}

}  // namespace lunvar::platform
