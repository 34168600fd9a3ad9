// UTF-8 inside the launcher, UTF-16 at every Win32 call: the two conversions, in one place.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace lunvar::platform {

// The first call only measures and the second fills the string. Malformed bytes become U+FFFD
// instead of failing the conversion. The explicit length carries an embedded NUL through.
inline std::wstring widen(std::string_view text) {
    // The API treats a length of zero as an error, so empty text never reaches it.
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Measures, then fills, as widen does: L"é" is one unit here and two bytes in the result.
inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                              nullptr);
    }
    return out;
}

}  // namespace lunvar::platform
