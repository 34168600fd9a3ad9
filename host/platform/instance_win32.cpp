// The data folder's locks on Windows: a named mutex in the session's namespace for the one
// launcher, with a shared record of its window that a later start reads to raise it itself, and a
// byte-range lock on "writer.lock" for the one writer. The system lets both go with the process;
// no handle is inheritable.
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "config.hpp"
#include "platform/instance.hpp"
#include "platform/instance_names_win32.hpp"
#include "platform/os_error.hpp"

namespace lunvar::platform {

namespace {

constexpr const wchar_t* kWriterLockName = L"writer.lock";

std::unexpected<std::string> fail_last() { return std::unexpected(last_os_error_text()); }

SECURITY_ATTRIBUTES not_inherited() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE}; }

// What the launcher tells later starts about its window.
struct WindowRecord {
    volatile LONG phase;  // 0 starting, 1 shown, 2 gone
    DWORD process_id;
    volatile LONG64 window;
};

}  // namespace

// Kernel object names hold no backslash after the namespace, and a path may be longer than a
// name: the folder goes in as a hash of its letters in one case, as the file system compares them.
std::wstring instance_object_name(const std::filesystem::path& folder, const wchar_t* kind) {
    std::wstring text = folder.lexically_normal().wstring();
    if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const wchar_t c : text) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t hex[17];
    for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = L"0123456789abcdef"[hash & 0xF];
    hex[16] = L'\0';
    // The identifier is ASCII, so each byte is its own wide character.
    const std::wstring identifier(config::kIdentifier.begin(), config::kIdentifier.end());
    return L"Local\\" + identifier + L"-" + hex + L"-" + kind;
}

struct InstanceLock::State {
    HANDLE mutex = nullptr;
    HANDLE mapping = nullptr;
    WindowRecord* record = nullptr;
    std::filesystem::path folder;
};

InstanceLock::InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() { release(); }

std::expected<std::optional<InstanceLock>, std::string> InstanceLock::try_take(const std::filesystem::path& folder) {
    auto sa = not_inherited();
    const std::wstring name = instance_object_name(folder, L"instance");
    HANDLE mutex = ::CreateMutexW(&sa, FALSE, name.c_str());
    if (mutex == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // The mutex exists, made by a process whose rights this one lacks (a launcher started
        // as administrator): opened with only what taking and letting go need. Refused even
        // that, it is held by a launcher this start cannot see into, never a free lock.
        mutex = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
        if (mutex == nullptr) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_ACCESS_DENIED) return std::nullopt;
            return std::unexpected(os_error_text(static_cast<int>(code)));
        }
    }
    if (mutex == nullptr) return fail_last();
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    // Abandoned: its owner ended without letting go (killed); the lock is this process's now.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return std::nullopt;
    }
    InstanceLock held;
    held.m_state = std::make_unique<State>();
    held.m_state->mutex = mutex;
    held.m_state->folder = folder;
    return std::optional<InstanceLock>(std::move(held));
}

std::expected<void, std::string> InstanceLock::answer_later_starts(std::function<bool()>) {
    auto sa = not_inherited();
    HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, sizeof(WindowRecord),
                                          instance_object_name(m_state->folder, L"window").c_str());
    if (mapping == nullptr) return fail_last();
    auto* record = static_cast<WindowRecord*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(WindowRecord)));
    if (record == nullptr) {
        auto error = fail_last();
        ::CloseHandle(mapping);
        return error;
    }
    record->process_id = ::GetCurrentProcessId();
    record->window = 0;
    ::InterlockedExchange(&record->phase, 0);
    m_state->mapping = mapping;
    m_state->record = record;
    return {};
}

void InstanceLock::publish_window(void* native_window) {
    if (!m_state || m_state->record == nullptr) return;
    ::InterlockedExchange64(&m_state->record->window, reinterpret_cast<LONG64>(native_window));
    ::InterlockedExchange(&m_state->record->phase, native_window != nullptr ? 1 : 2);
}

void InstanceLock::release() {
    if (!m_state) return;
    if (m_state->record != nullptr) ::UnmapViewOfFile(m_state->record);
    if (m_state->mapping != nullptr) ::CloseHandle(m_state->mapping);
    ::ReleaseMutex(m_state->mutex);
    ::CloseHandle(m_state->mutex);
    m_state.reset();
}

Knock knock_on_launcher(const std::filesystem::path& folder) {
    HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, instance_object_name(folder, L"window").c_str());
    // A record this process may not read belongs to a launcher running with other rights.
    if (mapping == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED ? Knock::refused : Knock::no_answer;
    const auto* record =
        static_cast<const WindowRecord*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(WindowRecord)));
    if (record == nullptr) {
        ::CloseHandle(mapping);
        return Knock::no_answer;
    }
    const LONG phase = record->phase;
    const DWORD owner = record->process_id;
    const HWND window = reinterpret_cast<HWND>(record->window);
    ::UnmapViewOfFile(record);
    ::CloseHandle(mapping);
    if (phase == 0) return Knock::raised;  // its window is about to appear, in front
    DWORD window_owner = 0;
    if (phase != 1 || window == nullptr || !::IsWindow(window) ||
        ::GetWindowThreadProcessId(window, &window_owner) == 0 || window_owner != owner) {
        return Knock::no_window;
    }
    // This start was begun by the player and may take the foreground; it lends that right to
    // the launcher and brings the window up itself.
    ::AllowSetForegroundWindow(owner);
    if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
    return Knock::raised;
}

DataFolderLock::DataFolderLock() : m_handle(0) {}
DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : m_handle(std::exchange(other.m_handle, 0)) {}
DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
    if (this != &other) {
        if (m_handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = std::exchange(other.m_handle, 0);
    }
    return *this;
}
DataFolderLock::~DataFolderLock() {
    if (m_handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

std::expected<std::optional<DataFolderLock>, std::string> DataFolderLock::try_take(
    const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    const std::filesystem::path path = folder / kWriterLockName;
    auto sa = not_inherited();
    // What lies at the name may be a leftover: a link (any reparse point) is removed by its name,
    // never followed, and an empty folder removed; the lock is then made anew. A regular file is
    // the lock whatever else names it. Anything else fails with its text (a folder with something
    // in it: the open's own refusal). Each step rechecks, as another writer may act meanwhile.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int round = 0; file == INVALID_HANDLE_VALUE; ++round) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 && round < 8) {
            // On a link either call removes the link itself.
            const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(path.c_str())
                                                                              : ::DeleteFileW(path.c_str());
            if (removed || ::GetLastError() == ERROR_FILE_NOT_FOUND) continue;
            if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail_last();
        }
        // Shared for every kind of access, so a virus scanner's look at the file never refuses a
        // writer: only the byte-range lock below decides. A link made meanwhile is opened itself.
        file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return fail_last();
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file, &info)) {
            auto error = fail_last();
            ::CloseHandle(file);
            return error;
        }
        if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
            ::CloseHandle(file);
            file = INVALID_HANDLE_VALUE;
            if (round >= 8) return std::unexpected(os_error_text(static_cast<int>(ERROR_BUSY)));
        }
    }
    OVERLAPPED at{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::nullopt;
        return std::unexpected(os_error_text(static_cast<int>(code)));
    }
    DataFolderLock held;
    held.m_handle = reinterpret_cast<std::intptr_t>(file);
    return std::optional<DataFolderLock>(std::move(held));
}

}  // namespace lunvar::platform
