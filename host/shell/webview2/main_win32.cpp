// Process entry on Windows: the wide command line, turned into UTF-8, for the start routine.
#include <string>
#include <vector>

#include "app.hpp"
#include "shell/webview2/wide.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(lunvar::shell::narrow(argv[i]));
    return lunvar::run_launcher(std::move(args));
}
