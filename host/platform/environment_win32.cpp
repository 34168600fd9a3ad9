// Environment variables on Windows: the wide table, which holds every name, in UTF-8.
#include "platform/environment.hpp"
#include "platform/utf16_win32.hpp"

namespace lunvar::platform {

std::optional<std::string> environment_text(const char* name) {
    const std::wstring wname = widen(name);
    const DWORD needed = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD written = GetEnvironmentVariableW(wname.c_str(), value.data(), needed);
    value.resize(written);
    return narrow(value);
}

}  // namespace lunvar::platform
