#include "app.hpp"

#include <iostream>

#include "config.hpp"
#include "shell/shell.hpp"

namespace lunvar {

int run_launcher(std::vector<std::string> args) {
    // The launcher reads no settings at run time: everything comes from the build.
    RuntimeSettings settings;
    settings.file_server_base_url = std::string(config::file_server_base_url());
    settings.updater_endpoint = config::updater_endpoint();
    settings.updater_pubkey = std::string(config::updater_pubkey());
    settings.ca_pem = std::string(config::ca_bundle_pem());
    settings.launcher_args = std::move(args);

    auto shell = shell::make_shell();
    if (!shell) {
        std::cerr << "Erro ao iniciar o Lunvar Launcher: " << shell.error() << std::endl;
        return 101;
    }
    return (*shell)->run(settings);
}

}  // namespace lunvar
