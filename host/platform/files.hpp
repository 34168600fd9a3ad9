// Files and folders, one thin wrapper per system call. Every error text has the form
// "{message} (os error {code})", or one of the file layer's own short texts ("write zero").
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace lunvar::platform {

// An open file. Opened with sharing that lets other handles read, write, rename and delete
// the file meanwhile (so a download's temporary file can be deleted while still open).
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Create, or truncate an existing file, for writing.
    [[nodiscard]] static std::expected<File, std::string> create_for_write(const std::filesystem::path& path);
    [[nodiscard]] static std::expected<File, std::string> open_for_read(const std::filesystem::path& path);
    // Open an existing file for writing at its end, keeping what it holds.
    [[nodiscard]] static std::expected<File, std::string> open_for_append(const std::filesystem::path& path);

    // Writes every byte; a write that accepts none fails with "write zero".
    [[nodiscard]] std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);
    // Reads up to bytes.size() at `offset`; 0 at the end of the file.
    [[nodiscard]] std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> bytes);
    [[nodiscard]] std::expected<std::uint64_t, std::string> size() const;
    // Asks the system to put the file's data on the storage device.
    [[nodiscard]] std::expected<void, std::string> sync();
    // Closes now and reports a failure of the close itself.
    [[nodiscard]] std::expected<void, std::string> close();

    [[nodiscard]] bool is_open() const { return m_handle != kInvalid; }

private:
    static constexpr std::intptr_t kInvalid = -1;
    explicit File(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle = kInvalid;
};

enum class PathKind { File, Folder, Other };

// The kind of what `path` names, following links. Fails when the metadata cannot be read
// (absent, broken link, inaccessible parent).
[[nodiscard]] std::expected<PathKind, std::string> path_kind(const std::filesystem::path& path);

// Renames `from` onto `to`, replacing a file that is there.
[[nodiscard]] std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);
[[nodiscard]] std::expected<void, std::string> remove_file(const std::filesystem::path& path);
// Creates the folder and every missing parent; an existing folder is fine.
[[nodiscard]] std::expected<void, std::string> create_folders(const std::filesystem::path& path);
// Removes a folder and everything below it, read-only entries included. Links inside are removed
// themselves, never followed; so is a link that `path` itself names, however it is spelt (see
// removal_form). Whatever can be removed is; the first failure is reported.
[[nodiscard]] std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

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

// The file's bytes, at most `max_bytes` of them from its start.
[[nodiscard]] std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                                      std::size_t max_bytes = SIZE_MAX);
// Replaces the file's contents as one step: the bytes go to a temporary file beside it, which is
// flushed to the device and then renamed over the file. An interrupted write leaves the old file.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                                     std::string_view bytes);

// The separator the system uses between a folder and a name ("\\" on Windows, "/" elsewhere),
// and whether the system also refuses the reserved device names (CON, NUL, COM1, ...) and names
// ending in a dot or blank, which do not land where they say.
[[nodiscard]] char native_separator();
[[nodiscard]] bool has_windows_name_rules();

}  // namespace lunvar::platform
