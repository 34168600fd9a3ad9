// Paths on Windows: UTF-16 here and UTF-8 everywhere else in the launcher; drives, shares, "\".
#include "platform/paths.hpp"
#include "platform/utf16_win32.hpp"

namespace lunvar::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(widen(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return narrow(path.native()); }

PathSyntax native_path_syntax() { return PathSyntax::windows; }
char native_separator() { return '\\'; }
bool has_windows_name_rules() { return true; }

}  // namespace lunvar::platform
