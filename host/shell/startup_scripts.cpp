#include <random>

#include "embedded.hpp"
#include "shell/shell.hpp"

namespace lunvar {
std::span<const EmbeddedFile> shell_script_files();
}

namespace lunvar::shell {

namespace {
std::string script(std::string_view name) {
    const auto* file = find_embedded(shell_script_files(), name);
    return file ? std::string(file->text()) : std::string();
}
}  // namespace

std::string make_secret() {
    std::random_device rd;  // the OS's entropy source on both platforms
    static constexpr char kHex[] = "0123456789abcdef";
    std::string secret;
    for (int i = 0; i < 32; ++i) secret += kHex[rd() & 0xF];
    return secret;
}

StartupScripts startup_scripts(std::string_view secret) {
    StartupScripts scripts{script("bridge.js"), script("links.js"), script("dialogs.js")};
    constexpr std::string_view kPlaceholder = "@LUNVAR_SECRET@";
    if (const auto at = scripts.bridge.find(kPlaceholder); at != std::string::npos) {
        scripts.bridge.replace(at, kPlaceholder.size(), secret);
    }
    return scripts;
}

}  // namespace lunvar::shell
