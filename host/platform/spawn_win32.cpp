// Processes on Windows: CreateProcessW for the game, the new launcher and the system tools
// tasklist and taskkill, ShellExecuteW for an installer. The tools are started by argument
// vector from the system folder, never through a shell and never found through the search
// path, where a planted copy could answer.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>
// windows.h first: shellapi.h relies on its types and macros.
#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/handle_win32.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/spawn.hpp"
#include "platform/utf16_win32.hpp"

namespace lunvar::platform {

namespace {

std::string last_error() { return os_error_text(static_cast<int>(::GetLastError())); }

// Where tasklist.exe and taskkill.exe live.
std::expected<std::wstring, std::string> system_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (length == 0) return std::unexpected(last_error());
        if (length < folder.size()) {
            folder.resize(length);
            return folder;
        }
        folder.resize(length);
    }
}

// The child's standard handles; a null one is left unset.
struct Stdio {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
};

Stdio launcher_stdio() {
    return {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE)};
}

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Creates a process that inherits exactly the given standard handles and nothing else the
// launcher holds open: inheritable copies are made for the call and named in the
// attribute list. Without handles to pass, the flags go to CreateProcessW unchanged.
std::expected<Handle, std::string> create_process(const std::wstring& program, std::wstring command_line, DWORD flags,
                                                  const wchar_t* folder, Stdio stdio) {
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof(info);

    std::vector<Handle> copies;
    std::vector<HANDLE> inherited;
    HANDLE* slots[] = {&info.StartupInfo.hStdInput, &info.StartupInfo.hStdOutput, &info.StartupInfo.hStdError};
    const HANDLE sources[] = {stdio.input, stdio.output, stdio.error};
    for (int i = 0; i < 3; ++i) {
        if (!usable(sources[i])) continue;
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), sources[i], ::GetCurrentProcess(), &copy, 0, TRUE,
                               DUPLICATE_SAME_ACCESS)) {
            continue;  // a handle that cannot be shared is left out, as a missing one would be
        }
        copies.emplace_back(copy);
        inherited.push_back(copy);
        *slots[i] = copy;
    }

    std::unique_ptr<char[]> attribute_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    struct AttributeListDeleter {
        void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const { ::DeleteProcThreadAttributeList(list); }
    };
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter> attributes_owner;
    if (!inherited.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attribute_storage = std::make_unique<char[]>(size);
        attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.get());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return std::unexpected(last_error());
        attributes_owner.reset(attributes);
        if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                         inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return std::unexpected(last_error());
        }
        info.lpAttributeList = attributes;
        info.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                          flags, nullptr, folder, &info.StartupInfo, &created)) {
        return std::unexpected(last_error());
    }
    ::CloseHandle(created.hThread);
    return Handle(created.hProcess);
}

std::expected<DWORD, std::string> wait_for(HANDLE process) {
    if (::WaitForSingleObject(process, INFINITE) == WAIT_FAILED) return std::unexpected(last_error());
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return std::unexpected(last_error());
    return code;
}

}  // namespace

// --- ChildProcess -------------------------------------------------------------------

void ChildProcess::release() {
    if (m_native != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(m_native));
    m_native = kNone;
}

std::int64_t ChildProcess::id() const {
    return m_native == kNone ? 0 : static_cast<std::int64_t>(::GetProcessId(reinterpret_cast<HANDLE>(m_native)));
}

std::expected<int, std::string> ChildProcess::wait() {
    if (m_native == kNone) return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
    const Handle process(reinterpret_cast<HANDLE>(m_native));
    m_native = kNone;
    const auto code = wait_for(process.get());
    if (!code) return std::unexpected(code.error());
    return static_cast<int>(*code);
}

// --- spawn_detached -----------------------------------------------------------------

std::expected<ChildProcess, std::string> spawn_detached(const std::filesystem::path& program,
                                                        const std::filesystem::path& folder,
                                                        std::span<const std::string> args) {
    std::error_code ec;
    const auto absolute_program = program.is_absolute() ? program : std::filesystem::absolute(program, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    const std::wstring application = absolute_program.wstring();
    // Each argument quoted so that it arrives whole; a path with blanks stays one argv[0].
    std::vector<std::wstring> argv{application};
    for (const auto& arg : args) argv.push_back(widen(arg));
    const std::wstring line = command_line(std::span<const std::wstring>(argv));
    const std::wstring working = folder.wstring();
    auto process = create_process(application, line, CREATE_NO_WINDOW | DETACHED_PROCESS,
                                  working.empty() ? nullptr : working.c_str(), launcher_stdio());
    if (!process) return std::unexpected(process.error());
    return ChildProcess(reinterpret_cast<std::intptr_t>(process->release()));
}

// --- The Windows shell ---------------------------------------------------------------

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

// --- tasklist and taskkill ----------------------------------------------------------

std::expected<std::vector<std::string>, std::string> process_listing(std::string_view image_name) {
    const auto folder = system_folder();
    if (!folder) return std::unexpected(folder.error());
    const std::vector<std::wstring> arguments = {L"tasklist", L"/FI", L"IMAGENAME eq " + widen(image_name), L"/NH"};

    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return std::unexpected(last_error());
    const Handle reader(read_end);
    Handle writer(write_end);
    // No input; standard error is read by nobody, so it goes nowhere rather than to a
    // pipe that could fill up.
    const Handle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));

    auto process = create_process(*folder + L"\\tasklist.exe", command_line(std::span(arguments)), CREATE_NO_WINDOW,
                                  nullptr, {null_device.get(), writer.get(), null_device.get()});
    if (!process) return std::unexpected(process.error());
    writer.reset();  // the tool's end of the pipe is its only writer now: EOF when it ends

    std::string output;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE) break;
            return std::unexpected(last_error());
        }
        if (got == 0) break;
        output.append(buffer, got);
    }
    // Its exit code says nothing the output does not: only the output is read.
    if (const auto code = wait_for(process->get()); !code) return std::unexpected(code.error());
    return std::vector<std::string>{std::move(output)};
}

std::expected<int, std::string> kill_image(std::string_view image_name) {
    const auto folder = system_folder();
    if (!folder) return std::unexpected(folder.error());
    const std::vector<std::wstring> arguments = {L"taskkill", L"/F", L"/T", L"/IM", widen(image_name)};
    auto process = create_process(*folder + L"\\taskkill.exe", command_line(std::span(arguments)), CREATE_NO_WINDOW,
                                  nullptr, launcher_stdio());
    if (!process) return std::unexpected(process.error());
    const auto code = wait_for(process->get());
    if (!code) return std::unexpected(code.error());
    // Exit codes are DWORDs; an NTSTATUS such as 0xC0000005 reads as a negative number.
    return static_cast<int>(*code);
}

}  // namespace lunvar::platform
