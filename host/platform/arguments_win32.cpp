// The wide command line, split as the C runtime splits it, in UTF-8.
#include <windows.h>
// windows.h first: shellapi.h builds on its types.
#include <shellapi.h>

#include "platform/arguments.hpp"
#include "platform/paths.hpp"

namespace lunvar::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(path_to_utf8(std::filesystem::path(wide[i])));
    ::LocalFree(wide);
    return args;
}

}  // namespace lunvar::platform
