#include "app.hpp"

#include <cstdlib>
#include <iostream>
#include <string>

#include "config.hpp"
#include "shell/instance.hpp"
#include "shell/shell.hpp"

namespace lunvar {

namespace {

std::chrono::milliseconds wait_for_previous() {
#ifdef LUNVAR_TEST_HOOKS
    // Test builds: the roads that run the wait out do not sit through two minutes.
    if (const char* ms = std::getenv("LUNVAR_TEST_INSTANCE_WAIT_MS")) return std::chrono::milliseconds(std::atol(ms));
#endif
    return shell::instance::kWaitForPrevious;
}

}  // namespace

int run_launcher(std::vector<std::string> args) {
    // The launcher reads no settings at run time: everything comes from the build.
    const RuntimeSettings settings = config::runtime_settings(std::move(args));

    auto shell = shell::make_shell();
    if (!shell) {
        std::cerr << "Erro ao iniciar o Lunvar Launcher: " << shell.error() << std::endl;
        return 101;
    }
    // Two launchers on one data folder would delete, download into and unpack into the same
    // game folder at once; a second start hands over to the first instead.
    auto start = shell::instance::become_the_launcher(wait_for_previous());
    if (!start) {
        std::cerr << "Erro ao iniciar o Lunvar Launcher: " << start.error() << std::endl;
        shell::instance::show_start_refusal(start.error());
        return 101;
    }
    if (*start == shell::instance::Start::handed_over) return 0;
    return (*shell)->run(settings);
}

}  // namespace lunvar
