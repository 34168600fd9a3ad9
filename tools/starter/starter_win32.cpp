// The stable starter of an NSIS install: the program at the install folder's root that every
// shortcut, taskbar pin and restart names. Each release lives in a folder of its own (app-VERSION)
// and the installer removes the old one after an update, so a pin made on a release's own path
// would point at a deleted file; this path never changes. It starts the launcher of the release
// that the file "current-release" beside it names, with its own arguments and working folder
// passed through unchanged, and ends at once (so an update can replace it).
#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kProduct[] = L"Lunvar Launcher";
constexpr wchar_t kPointerFile[] = L"current-release";
constexpr wchar_t kProgram[] = L"lunvar-launcher.exe";

std::wstring os_error_text(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 ? std::wstring(text, n) : std::wstring(L"Unknown error");
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return message + L" (os error " + std::to_wstring(code) + L")";
}

int refuse(const std::wstring& text) {
    ::MessageBoxW(nullptr, text.c_str(), kProduct, MB_ICONERROR | MB_OK);
    return 1;
}

std::wstring own_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.substr(0, buffer.find_last_of(L'\\'));
}

// The release folder's name from the pointer file: one plain name "app-...", nothing that could
// lead out of the install folder. Empty when the file is missing or holds anything else.
std::wstring current_release(const std::wstring& folder) {
    const std::wstring path = folder + L"\\" + kPointerFile;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    char bytes[260] = {};
    DWORD read = 0;
    const BOOL ok = ::ReadFile(file, bytes, sizeof bytes - 1, &read, nullptr);
    ::CloseHandle(file);
    if (!ok) return {};
    std::string name(bytes, read);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (name.size() <= 4 || name.compare(0, 4, "app-") != 0) return {};
    for (const char c : name) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                           c == '.' || c == '_';
        if (!plain) return {};
    }
    if (name.find("..") != std::string::npos) return {};
    return std::wstring(name.begin(), name.end());
}

// What follows the program's own name on the command line, exactly as it came (Windows' rule
// for the first word: up to the closing quotation mark when it starts with one, else up to the
// first blank).
std::wstring arguments_text(const wchar_t* line) {
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
    }
    return p;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::wstring folder = own_folder();
    const std::wstring release = folder.empty() ? std::wstring() : current_release(folder);
    if (release.empty()) {
        return refuse(std::wstring(L"O ") + kProduct + L" não está instalado por completo em '" + folder +
                      L"'. Execute o instalador de novo.");
    }
    const std::wstring program = folder + L"\\" + release + L"\\" + kProgram;
    std::wstring arguments = arguments_text(::GetCommandLineW());
    if (!arguments.empty() && arguments.front() != L' ' && arguments.front() != L'\t') {
        arguments.insert(arguments.begin(), L' ');
    }
    std::wstring command_line = L"\"" + program + L"\"" + arguments;

    // The shell's start-up details (show mode, the shortcut that started us) go on to the launcher,
    // so it opens as the shortcut asks and its window belongs to the same taskbar entry.
    STARTUPINFOW startup{};
    ::GetStartupInfoW(&startup);
    startup.cb = sizeof startup;
    startup.lpReserved = nullptr;
    startup.cbReserved2 = 0;
    startup.lpReserved2 = nullptr;
    startup.dwFlags &= ~static_cast<DWORD>(STARTF_USESTDHANDLES);
    PROCESS_INFORMATION process{};
    // No working folder of its own: the launcher runs in the one we were started in.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return refuse(L"Falha ao iniciar '" + program + L"': " + os_error_text(::GetLastError()));
    }
    // The shell let us take the foreground; the launcher's window may take it in our place.
    ::AllowSetForegroundWindow(process.dwProcessId);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return 0;
}
