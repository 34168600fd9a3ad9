// OS error texts on Windows: the system's own message from FormatMessageW, in UTF-8.
#include <windows.h>

#include <cstring>

#include "platform/os_error.hpp"
#include "platform/utf16_win32.hpp"

namespace lunvar::platform {

namespace {

// The system's message for a Win32 error code, without the line break it ends with.
std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return "Unknown error " + std::to_string(code);
    std::string text = narrow(std::wstring_view(buffer, length));
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string os_error_text(int code) {
    return system_message(static_cast<DWORD>(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

std::string os_error_text(const std::error_code& ec) {
    // The C library's errno values are no Win32 codes: their text comes from the C library.
    if (ec.category() == std::generic_category()) {
        return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
    }
    if (ec.category() == std::system_category()) return os_error_text(ec.value());
    return ec.message();
}

}  // namespace lunvar::platform
