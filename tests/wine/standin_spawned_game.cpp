// The stand-in game for the Windows spawn tests: records the folder it was started in
// (as UTF-8) in started-in.txt there, and ends with exit code 7.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    wchar_t folder[MAX_PATH * 2];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 2, folder);
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), text.data(), size, nullptr, nullptr);
    if (FILE* out = ::_wfopen(L"started-in.txt", L"wb")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    return 7;
}
