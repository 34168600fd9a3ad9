// The hand-over on Windows: the installer is started through the shell (ShellExecuteW),
// which also runs an MSI package through msiexec and honours the installer's manifest.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: shellapi.h relies on its types and macros.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/folders.hpp"
#include "platform/handover.hpp"
#include "platform/os_error.hpp"
#include "platform/utf16_win32.hpp"

namespace lunvar::platform {

namespace {

std::string in_quotes(const std::filesystem::path& path) { return "'" + path_to_utf8(path) + "'"; }

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace

UpdateTarget update_target() {
    std::optional<std::string> record;
    if (const auto program = running_executable()) {
        // A record is a word; a larger file is not one of ours and counts as none.
        std::ifstream in(program->parent_path() / kInstallerKindFile, std::ios::binary);
        std::string text(64, '\0');
        if (in && in.read(text.data(), static_cast<std::streamsize>(text.size())).gcount() < 64) {
            text.resize(static_cast<std::size_t>(in.gcount()));
            record = std::move(text);
        }
    }
    return {HandoverKind::installer, windows_platform_keys(installer_kind(record))};
}

std::optional<std::string> environment_text(const char* name) {
    const std::wstring wname = widen(name);
    const DWORD needed = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD written = GetEnvironmentVariableW(wname.c_str(), value.data(), needed);
    value.resize(written);
    return narrow(value);
}

std::expected<void, std::string> shell_open(const std::filesystem::path& file, std::string_view parameters) {
    const std::wstring wparams = widen(parameters);
    // ShellExecuteW may hand the file to shell extensions that live in COM, and this runs on
    // a worker thread that nobody initialised COM on. A thread that already has COM keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    struct ComScope {
        bool owned;
        ~ComScope() {
            if (owned) CoUninitialize();
        }
    } com_scope{SUCCEEDED(com)};
    SetLastError(0);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file.c_str(), wparams.empty() ? nullptr : wparams.c_str(), nullptr, SW_SHOW));
    if (result > 32) return {};
    // ShellExecuteW answers with one of its own small codes; most of them match a system
    // error code, and GetLastError holds the real cause when the shell set it.
    const DWORD last = GetLastError();
    return std::unexpected("Falha ao iniciar " + in_quotes(file) + ": " +
                           os_error_text(static_cast<int>(last != 0 ? last : static_cast<DWORD>(result))));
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

std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes) {
    std::random_device rd;
    const auto temp = target.parent_path() / (L"." + target.filename().wstring() + L".update-" + std::to_wstring(rd()));
    Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return std::unexpected("Falha ao criar o arquivo " + in_quotes(temp) + ": " + last_os_error_text());
    }
    auto fail = [&](const char* what) -> std::expected<void, std::string> {
        const auto text = std::string(what) + " " + in_quotes(temp) + ": " + last_os_error_text();
        file.reset();
        DeleteFileW(temp.c_str());
        return std::unexpected(text);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) return fail("Falha ao gravar");
        done += written;
    }
    if (!FlushFileBuffers(file.get())) return fail("Falha ao gravar");
    file.reset();
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const auto text = "Falha ao substituir " + in_quotes(target) + ": " + last_os_error_text();
        DeleteFileW(temp.c_str());
        return std::unexpected(text);
    }
    return {};
}

std::expected<void, std::string> start_program(const std::filesystem::path& program,
                                               std::span<const std::string> args) {
    std::vector<std::wstring> argv{program.wstring()};
    for (const auto& arg : args) argv.push_back(widen(arg));
    std::wstring line = command_line(std::span<const std::wstring>(argv));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si,
                        &pi)) {
        return std::unexpected("Falha ao iniciar " + in_quotes(program) + ": " + last_os_error_text());
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

}  // namespace lunvar::platform
