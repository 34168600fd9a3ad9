// Paths on Linux: bytes in, bytes out, "/" between names.
#include "platform/paths.hpp"

namespace lunvar::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

PathSyntax native_path_syntax() { return PathSyntax::posix; }
char native_separator() { return '/'; }
bool has_windows_name_rules() { return false; }

}  // namespace lunvar::platform
