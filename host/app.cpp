#include "app.hpp"

#include <iostream>

#include "config.hpp"
#include "shell/shell.hpp"

namespace lunvar {

int run_launcher(std::vector<std::string> args) {
    // The launcher reads no settings at run time: everything comes from the build.
    const RuntimeSettings settings = config::runtime_settings(std::move(args));

    auto shell = shell::make_shell();
    if (!shell) {
        std::cerr << "Erro ao iniciar o Lunvar Launcher: " << shell.error() << std::endl;
        return 101;
    }
    return (*shell)->run(settings);
}

}  // namespace lunvar
