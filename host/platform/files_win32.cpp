// Files and folders on Windows: one thin wrapper per Win32 call, every path in its verbatim form.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/handle_win32.hpp"
#include "platform/os_error.hpp"

namespace lunvar::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::unexpected<std::string> fail(DWORD code) { return std::unexpected(os_error_text(static_cast<int>(code))); }
std::unexpected<std::string> fail_last() { return fail(::GetLastError()); }

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::unexpected<std::string> nul_refused() { return std::unexpected(std::string(kNulInPathText)); }

// A folder's path may not exceed MAX_PATH - 12 characters (room for an 8.3 name) outside the
// verbatim form, whatever the manifest says on a system where long paths are switched off.
constexpr std::size_t kShortPathLimit = MAX_PATH - 12;

// What the system is given for `path`: the verbatim form once the path is long enough to need it.
std::wstring system_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    return text.size() >= kShortPathLimit ? verbatim_form(text) : text;
}

// Real-time virus scanners, the search indexer and Explorer's preview open a file that has just
// been written (or is about to be deleted) for a moment, without sharing write or delete. While
// they hold it, deleting, renaming, replacing or truncating it fails with a sharing, lock or
// access violation; a moment later the same call succeeds. So those calls are tried again, with
// a wait that doubles from 25 ms up to 500 ms, for at most 5 s of waiting in all per operation:
// an on-access scan ends within a second or two even for a large program sent for a cloud
// look-up, and a file still held after 5 s belongs to a running program, which no wait mends.
// The player then meets the failure after a pause, not a hang. Errors that a wait cannot mend
// (not found, bad name, disk full, a folder or read-only file where a file is written) fail at
// once, as before.
constexpr auto kHoldWaitLimit = std::chrono::milliseconds(5000);
constexpr auto kHoldFirstWait = std::chrono::milliseconds(25);
constexpr auto kHoldLongestWait = std::chrono::milliseconds(500);

// The waiting one operation may still do. A folder's removal shares one budget over all its
// entries, so a tree of many held files still fails within the bound.
class HoldWait {
public:
    // Sleeps before the next try; false once the budget is spent.
    bool pause() {
        if (m_waited >= kHoldWaitLimit) return false;
        const auto wait = std::min(m_next, kHoldWaitLimit - m_waited);
        ::Sleep(static_cast<DWORD>(wait.count()));
        m_waited += wait;
        m_next = std::min(m_next * 2, kHoldLongestWait);
        return true;
    }

private:
    std::chrono::milliseconds m_waited{0};
    std::chrono::milliseconds m_next = kHoldFirstWait;
};

// What the operation is done to: a file being written, replaced or deleted, a folder being
// removed, or anything being opened for reading.
enum class Subject { file, folder, read };

// Whether `code`, met by an operation on `path`, may be another process's brief hold.
bool hold_may_end(DWORD code, const std::wstring& path, Subject subject) {
    switch (code) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return true;
        case ERROR_DIR_NOT_EMPTY:
            // Removed only once emptied: what is left are deletions still pending until a
            // scanner lets go of the files.
            return subject == Subject::folder;
        case ERROR_ACCESS_DENIED: {
            // A file whose deletion is pending until a holder lets go denies access, and so does
            // the target of a rename while it is open. A read-only file, or a folder where a file
            // is meant, denies access for good; so does a read refused by the file's permissions.
            // (A write refused by permissions is waited out too: telling it from a pending
            // deletion would take the file's security descriptor read against the caller's.)
            if (subject == Subject::read) return false;
            const DWORD attrs = ::GetFileAttributesW(path.c_str());
            if (attrs == INVALID_FILE_ATTRIBUTES) return true;
            if (attrs & FILE_ATTRIBUTE_READONLY) return false;
            return subject == Subject::folder || !(attrs & FILE_ATTRIBUTE_DIRECTORY);
        }
        default:
            return false;
    }
}

// Runs `attempt` (a Win32 call that reports failure through the last error) again while it
// fails as a brief hold would and the budget lasts. The last error is that of the last try.
template <class Attempt>
bool retried(HoldWait& wait, const std::wstring& path, Subject subject, Attempt attempt) {
    for (;;) {
        if (attempt()) return true;
        const DWORD code = ::GetLastError();
        if (!hold_may_end(code, path, subject) || !wait.pause()) {
            ::SetLastError(code);
            return false;
        }
    }
}

// CreateFileW, tried again while another process briefly holds the file.
HANDLE create_file(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags, Subject subject) {
    HoldWait wait;
    HANDLE h = INVALID_HANDLE_VALUE;
    retried(wait, path, subject, [&] {
        h = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
        return h != INVALID_HANDLE_VALUE;
    });
    return h;
}

// MoveFileExW replacing `to`, tried again while either file is briefly held.
bool move_replacing(const std::wstring& from, const std::wstring& to, DWORD flags) {
    HoldWait wait;
    return retried(wait, to, Subject::file,
                   [&] { return ::MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_REPLACE_EXISTING); });
}

}  // namespace

void File::release(std::intptr_t handle) { ::CloseHandle(handle_of(handle)); }

std::expected<File, std::string> File::create_for_write(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    HANDLE h = create_file(system_path(path), GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, Subject::file);
    if (h == INVALID_HANDLE_VALUE) return fail_last();
    return File(reinterpret_cast<std::intptr_t>(h));
}

std::expected<File, std::string> File::create_new(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    HANDLE h = create_file(system_path(path), GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, Subject::file);
    if (h == INVALID_HANDLE_VALUE) return fail_last();
    return File(reinterpret_cast<std::intptr_t>(h));
}

std::expected<File, std::string> File::open_for_read(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    HANDLE h = create_file(system_path(path), GENERIC_READ, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, Subject::read);
    if (h == INVALID_HANDLE_VALUE) return fail_last();
    return File(reinterpret_cast<std::intptr_t>(h));
}

namespace {

// Whether the open handle is a regular file on a disk with one name: no link or junction (the
// handle was opened on the reparse point itself), no folder, no pipe or device.
bool is_own_file(HANDLE h) {
    if (::GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return false;
    return !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
           info.nNumberOfLinks == 1;
}

// Removes a planted name itself: a link to a folder is a folder entry, any other a file entry.
bool remove_planted(const std::wstring& native) {
    const DWORD attrs = ::GetFileAttributesW(native.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(native.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return ::RemoveDirectoryW(native.c_str());
    }
    return ::DeleteFileW(native.c_str());
}

}  // namespace

std::expected<File, std::string> File::create_own(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    const std::wstring native = system_path(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A link or junction at the name is removed before anything is opened through it.
        if (const DWORD attrs = ::GetFileAttributesW(native.c_str());
            attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (!remove_planted(native)) return fail_last();
        }
        // OPEN_ALWAYS, not CREATE_ALWAYS: a second name of another file must not empty that file.
        HANDLE h = create_file(native, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                               Subject::file);
        if (h == INVALID_HANDLE_VALUE) return fail_last();
        File file(reinterpret_cast<std::intptr_t>(h));
        if (!is_own_file(h)) {
            (void)file.close();
            if (!remove_planted(native)) return fail_last();
            continue;
        }
        LARGE_INTEGER start{};
        if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) return fail_last();
        return file;
    }
    return std::unexpected(std::string(kNotOwnFileText));
}

std::expected<File, std::string> File::open_own(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    // Append access alone: every write lands at the end, whatever a positioned read did to the
    // file pointer.
    HANDLE h = create_file(system_path(path), GENERIC_READ | FILE_APPEND_DATA, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, Subject::file);
    if (h == INVALID_HANDLE_VALUE) return fail_last();
    File file(reinterpret_cast<std::intptr_t>(h));
    if (!is_own_file(h)) return std::unexpected(std::string(kNotOwnFileText));
    return file;
}

std::expected<void, std::string> File::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(handle_of(m_handle), bytes.data(), chunk, &written, nullptr)) return fail_last();
        if (written == 0) return std::unexpected(std::string("write zero"));
        bytes = bytes.subspan(written);
    }
    return {};
}

std::expected<std::size_t, std::string> File::read_at(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD read = 0;
    if (!::ReadFile(handle_of(m_handle), bytes.data(), chunk, &read, &at)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        return fail(code);
    }
    return read;
}

std::expected<std::uint64_t, std::string> File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(m_handle), &size)) return fail_last();
    return static_cast<std::uint64_t>(size.QuadPart);
}

// A program runs on Windows by its name; there are no mode bits to carry over.
std::expected<void, std::string> File::take_program_mode(const std::filesystem::path&) { return {}; }

std::expected<void, std::string> File::sync() {
    if (!::FlushFileBuffers(handle_of(m_handle))) return fail_last();
    return {};
}

std::expected<void, std::string> File::close() {
    if (!is_open()) return {};
    HANDLE h = handle_of(m_handle);
    m_handle = kInvalid;
    if (!::CloseHandle(h)) return fail_last();
    return {};
}

std::expected<PathKind, std::string> path_kind(const std::filesystem::path& path) {
    // Opening the path follows links, as reading metadata through the link would.
    if (holds_nul(path)) return nul_refused();
    HANDLE h = ::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail_last();
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(h, &info);
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) return fail(code);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::folder;
    return PathKind::file;
}

std::expected<FreeSpace, std::string> free_space(const std::filesystem::path& folder) {
    if (holds_nul(folder)) return nul_refused();
    const std::wstring wide = system_path(folder);
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return fail_last();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail_last();
    return FreeSpace{available.QuadPart, (attributes & FILE_ATTRIBUTE_COMPRESSED) != 0};
}

std::expected<void, std::string> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (holds_nul(from) || holds_nul(to)) return nul_refused();
    if (!move_replacing(system_path(from), system_path(to), 0)) return fail_last();
    return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    const std::wstring native = system_path(path);
    HoldWait wait;
    if (!retried(wait, native, Subject::file, [&] { return ::DeleteFileW(native.c_str()); })) return fail_last();
    return {};
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    const std::wstring native = system_path(path);
    if (::CreateDirectoryW(native.c_str(), nullptr)) return {};
    DWORD code = ::GetLastError();
    auto is_folder = [&] {
        const DWORD attrs = ::GetFileAttributesW(native.c_str());
        return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
    };
    if (code == ERROR_ALREADY_EXISTS) return is_folder() ? std::expected<void, std::string>{} : fail(code);
    if (code != ERROR_PATH_NOT_FOUND) return fail(code);
    const auto parent = path.parent_path();
    if (parent.empty() || parent == path) return fail(code);
    if (auto made = create_folders(parent); !made) return made;
    if (::CreateDirectoryW(native.c_str(), nullptr)) return {};
    code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS && is_folder()) return {};
    return fail(code);
}

namespace {

// A read-only attribute would keep the entry; drop it first.
void make_writable(const std::wstring& path, DWORD attrs) {
    if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
}

std::expected<void, std::string> clear_folder(const std::wstring& folder, HoldWait& wait) {
    std::vector<std::pair<std::wstring, DWORD>> entries;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return fail_last();
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.emplace_back(folder + L"\\" + name, found.dwFileAttributes);
    } while (::FindNextFileW(search, &found));
    const DWORD code = ::GetLastError();
    ::FindClose(search);
    if (code != ERROR_NO_MORE_FILES) return fail(code);

    // Everything that can go goes; the first failure is what gets reported.
    std::expected<void, std::string> first_failure{};
    for (const auto& [path, attrs] : entries) {
        make_writable(path, attrs);
        const bool folder_like = attrs & FILE_ATTRIBUTE_DIRECTORY;
        const bool link = attrs & FILE_ATTRIBUTE_REPARSE_POINT;
        if (folder_like && !link) {
            if (auto cleared = clear_folder(path, wait); !cleared) {
                if (first_failure) first_failure = std::move(cleared);
                continue;
            }
        }
        // A junction or folder link is removed as a folder entry, without entering it.
        const bool ok = retried(wait, path, folder_like ? Subject::folder : Subject::file, [&] {
            return folder_like ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
        });
        if (!ok && first_failure) first_failure = fail_last();
    }
    return first_failure;
}

}  // namespace

std::expected<void, std::string> remove_tree(const std::filesystem::path& spelt) {
    if (holds_nul(spelt)) return nul_refused();
    // The attributes must be those of the last component itself: "link\\" or "link\\." would
    // describe the folder a junction points to. Every entry below takes its path from this one, so
    // a deep tree is reached in the verbatim form throughout.
    const auto named = removal_form(spelt);
    const std::wstring top = named.is_absolute() ? verbatim_form(named.native()) : named.native();
    const DWORD attrs = ::GetFileAttributesW(top.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return fail_last();
    make_writable(top, attrs);
    HoldWait wait;
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (auto cleared = clear_folder(top, wait); !cleared) return cleared;
    }
    if (!retried(wait, top, Subject::folder, [&] { return ::RemoveDirectoryW(top.c_str()); })) return fail_last();
    return {};
}

std::expected<void, std::string> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (holds_nul(from) || holds_nul(to)) return nul_refused();
    // Write-through: the call returns once the rename is on the disk.
    if (!move_replacing(system_path(from), system_path(to), MOVEFILE_WRITE_THROUGH)) return fail_last();
    return {};
}

std::string destination_key(const std::filesystem::path& file) {
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    std::wstring resolved;
    if (!holds_nul(folder)) {
        // The folder's final path resolves links, junctions, 8.3 names and letter case as stored.
        Handle h(::CreateFileW(system_path(folder).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (h.get() != INVALID_HANDLE_VALUE) {
            std::wstring buffer(MAX_PATH, L'\0');
            DWORD n = ::GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()), 0);
            if (n >= buffer.size()) {
                buffer.resize(n);
                n = ::GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()), 0);
            }
            if (n > 0 && n < buffer.size()) resolved.assign(buffer.data(), n);
        }
    }
    if (resolved.empty()) {
        std::error_code ec;
        resolved = std::filesystem::absolute(folder, ec).lexically_normal().native();
        if (ec) resolved = folder.native();
    }
    std::wstring key = resolved + L"\\" + file.filename().native();
    // NTFS compares names by upper-casing them.
    std::wstring upper(key.size(), L'\0');
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.data(), static_cast<int>(key.size()), upper.data(),
                        static_cast<int>(upper.size()), nullptr, nullptr, 0) == static_cast<int>(key.size())) {
        key = std::move(upper);
    }
    return path_to_utf8(std::filesystem::path(key));
}

}  // namespace lunvar::platform
