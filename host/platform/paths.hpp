// Paths and their text: UTF-8 <-> path, how this system writes paths, the pure forms the file
// layer relies on, and the one way an error text names a path. Every path helper lives here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lunvar::platform {

// UTF-8 text <-> path, so that non-ASCII user names survive on every platform.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// A path as error texts name it: in single quotes, in UTF-8 ("'C:\jogo\otclient.exe'").
[[nodiscard]] std::string in_quotes(const std::filesystem::path& path);

// How this system writes paths: Windows adds drives, shares and the backslash.
enum class PathSyntax { posix, windows };
[[nodiscard]] PathSyntax native_path_syntax();

// The separator the system uses between a folder and a name ("\\" on Windows, "/" elsewhere),
// and whether the system also refuses the reserved device names (CON, NUL, COM1, ...) and names
// ending in a dot or blank, which do not land where they say.
[[nodiscard]] char native_separator();
[[nodiscard]] bool has_windows_name_rules();

// The form of a path whose last component is the thing it names: "." and ".." resolved by the
// text alone and separators at its end dropped, so that "game/", "game/." and "x/../game" all end
// in the name "game" and a link of that name is itself what is named, never what it points to.
// A root keeps its separator; an empty path stays empty. Pure, the same on every system.
[[nodiscard]] std::filesystem::path removal_form(const std::filesystem::path& path);

// The text a file layer operation hands the system for `path`. Where the system limits paths to
// MAX_PATH (260 characters) unless they are verbatim, an absolute path of a drive ("C:\...") or a
// share ("\\server\share\...") is turned into the verbatim form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."): separators become "\", "." and ".." are resolved by the text
// (a verbatim path is not resolved further by the system), and runs of separators become one.
// Relative paths, device paths ("\\.\") and paths already verbatim are returned unchanged.
// Pure, so that it can be checked everywhere; only the Windows file layer uses it.
[[nodiscard]] std::wstring verbatim_form(std::wstring_view path);

// Every path handed to the system must be free of NUL characters: the system would read only the
// part before the first one and act on another file. The file layer refuses such a path with this
// text of its own.
inline constexpr std::string_view kNulInPathText = "path contains a NUL character";
[[nodiscard]] bool holds_nul(const std::filesystem::path& path);

}  // namespace lunvar::platform
