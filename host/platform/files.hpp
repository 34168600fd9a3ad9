// Files and folders, one thin wrapper per system call; the composite steps (whole-file reads,
// atomic replacement) are written once over those wrappers in files_common.cpp. Every error text
// has the form "{message} (os error {code})", or one of the file layer's own short texts
// ("write zero").
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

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

    // Create, or truncate an existing file, for writing. Neither this nor open_for_read ever waits
    // for a peer: a FIFO or device named by the path fails or reads as nothing instead of hanging.
    [[nodiscard]] static std::expected<File, std::string> create_for_write(const std::filesystem::path& path);
    [[nodiscard]] static std::expected<File, std::string> open_for_read(const std::filesystem::path& path);
    // Creates a new file for writing, readable by its owner alone; fails when anything, a link
    // included, is already at the path.
    [[nodiscard]] static std::expected<File, std::string> create_new(const std::filesystem::path& path);

    // Files the host keeps for itself beside the player's ones (a download's ".part" and its
    // record, the temporary file of an atomic write, the installer's download). Anyone who can
    // write the folder can plant a link, a FIFO or a second name of another file there, so the
    // final name is never followed, the open never waits, and only a regular file with one link
    // is ever written.
    //
    // Creates the file, or empties the one that is there. Anything else at the path is a
    // leftover: its name is removed (never what it points to) and a new file takes its place. A
    // folder there fails.
    [[nodiscard]] static std::expected<File, std::string> create_own(const std::filesystem::path& path);
    // Opens such a file for reading and for writing at its end, keeping what it holds; anything
    // but a regular file with one link fails (kNotOwnFileText, or the system's text for a link).
    [[nodiscard]] static std::expected<File, std::string> open_own(const std::filesystem::path& path);

    // Writes every byte; a write that accepts none fails with "write zero".
    [[nodiscard]] std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);
    // Reads up to bytes.size() at `offset`; 0 at the end of the file.
    [[nodiscard]] std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> bytes);
    [[nodiscard]] std::expected<std::uint64_t, std::string> size() const;
    // Gives the file the permissions of the program `model` with execute rights wherever read
    // rights are (0755 when `model` is absent). Nothing to do on Windows.
    [[nodiscard]] std::expected<void, std::string> take_program_mode(const std::filesystem::path& model);
    // Asks the system to put the file's data on the storage device.
    [[nodiscard]] std::expected<void, std::string> sync();
    // Closes now and reports a failure of the close itself.
    [[nodiscard]] std::expected<void, std::string> close();

    [[nodiscard]] bool is_open() const { return m_handle != kInvalid; }

private:
    static constexpr std::intptr_t kInvalid = -1;
    explicit File(std::intptr_t handle) : m_handle(handle) {}
    // Closes an open handle, ignoring any failure (the system's one call for it).
    static void release(std::intptr_t handle);
    std::intptr_t m_handle = kInvalid;
};

inline constexpr std::string_view kNotOwnFileText = "not a regular file with a single link";

// The key under which a file being written is known to this process: its folder's canonical
// path (links resolved) and its own name, compared without letter case where the system does.
// A folder that cannot be resolved keeps its absolute spelling.
[[nodiscard]] std::string destination_key(const std::filesystem::path& file);

enum class PathKind { file, folder, other };

// The kind of what `path` names, following links. Fails when the metadata cannot be read
// (absent, broken link, inaccessible parent).
[[nodiscard]] std::expected<PathKind, std::string> path_kind(const std::filesystem::path& path);

// The room the file system holding `folder` has for this user's new bytes: the blocks available
// to an unprivileged user on Linux (statvfs), what GetDiskFreeSpaceExW reports on Windows (the
// user's quota counted). `compressing` says the system may store files in fewer bytes than they
// hold (btrfs or ZFS on Linux, a folder with the compressed attribute on Windows), so that a
// comparison of sizes with `free` promises nothing. `folder` must exist.
struct FreeSpace {
    std::uint64_t free = 0;
    bool compressing = false;
};
[[nodiscard]] std::expected<FreeSpace, std::string> free_space(const std::filesystem::path& folder);

// Renames `from` onto `to`, replacing a file that is there.
[[nodiscard]] std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);
// The same, and the rename itself reaches the device before this returns (a failure to flush the
// folder afterwards loses nothing already written and is not reported).
[[nodiscard]] std::expected<void, std::string> rename_durably(const std::filesystem::path& from,
                                                              const std::filesystem::path& to);
[[nodiscard]] std::expected<void, std::string> remove_file(const std::filesystem::path& path);
// Creates the folder and every missing parent; an existing folder is fine.
[[nodiscard]] std::expected<void, std::string> create_folders(const std::filesystem::path& path);
// Removes a folder and everything below it, read-only entries included. Links inside are removed
// themselves, never followed; so is a link that `path` itself names, however it is spelt (see
// removal_form). Whatever can be removed is; the first failure is reported.
[[nodiscard]] std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// The file's bytes, at most `max_bytes` of them from its start.
[[nodiscard]] std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                                      std::size_t max_bytes = SIZE_MAX);
// Replaces the file's contents as one step: the bytes go to a temporary file beside it (made by
// create_own, so nothing planted at its name is written through), which is flushed to the device
// and then renamed over the file. An interrupted write leaves the old file.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                                     std::string_view bytes);

// The same step for a program file, the running launcher's: the new file gets a name of its own
// (another launcher may be updating beside it), the target's permissions with execute rights
// wherever read rights are (owner, group and others may run it), and errors in the player's words
// that name the file ("Falha ao substituir '...': ..."). Nothing is left behind on failure.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                            std::span<const std::uint8_t> bytes);

}  // namespace lunvar::platform
