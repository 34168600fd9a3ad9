// The stand-in that the installer roads put in a package's launcher slot: appends one line,
// "PROGRAM-PATH|WORKING-FOLDER|COMMAND-LINE" (UTF-8), to %TEMP%\lunvar-started.txt and ends with
// 0, so a test sees which program an installer (or the starter) started, where, and with which
// arguments.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

int main() {
    wchar_t program[MAX_PATH * 2] = {};
    ::GetModuleFileNameW(nullptr, program, MAX_PATH * 2);
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring record = std::wstring(temp) + L"lunvar-started.txt";
    wchar_t folder[MAX_PATH * 2] = {};
    ::GetCurrentDirectoryW(MAX_PATH * 2, folder);
    const std::string line = utf8(program) + "|" + utf8(folder) + "|" + utf8(::GetCommandLineW()) + "\n";
    if (FILE* out = ::_wfopen(record.c_str(), L"ab")) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fclose(out);
    }
    return 0;
}
