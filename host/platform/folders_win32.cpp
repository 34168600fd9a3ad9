// Where things are on Windows: the known folder for local application data, the temporary
// folder and the running program.
#include <windows.h>
// windows.h first: the shell headers build on its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "config.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/utf16_win32.hpp"

namespace lunvar::platform {

namespace {

struct CoTaskMemDeleter {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

}  // namespace

std::expected<std::filesystem::path, std::string> local_data_root() {
    wchar_t* raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
    // The buffer is the caller's to free even when the call fails.
    const std::unique_ptr<wchar_t, CoTaskMemDeleter> owned(raw);
    if (FAILED(result) || raw == nullptr || raw[0] == L'\0') return std::unexpected(std::string("unknown path"));
    return std::filesystem::path(std::wstring(raw));
}

std::expected<std::filesystem::path, std::string> app_local_data() {
    auto root = local_data_root();
    if (!root) return root;
    return *root / path_from_utf8(config::kIdentifier);
}

std::expected<std::filesystem::path, std::string> running_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::unexpected("Falha ao localizar o executável do launcher: " + last_os_error_text());
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path stable_start_path(const std::filesystem::path& program) {
    const auto release = program.parent_path();
    const auto starter = release.parent_path() / program.filename();
    // Letter case aside, as Windows names folders; only a starter that is there counts.
    const std::wstring name = release.filename().wstring();
    const bool in_release = name.size() > 4 && ::CompareStringOrdinal(name.c_str(), 4, L"app-", 4, TRUE) == CSTR_EQUAL;
    std::error_code error;
    if (in_release && std::filesystem::is_regular_file(starter, error)) return starter;
    return program;
}

std::filesystem::path temp_root() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0 || length > buffer.size()) return std::filesystem::path(L"C:\\Windows\\Temp");
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

}  // namespace lunvar::platform
