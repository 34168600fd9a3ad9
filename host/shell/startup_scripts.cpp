// The scripts injected into the page, with this process's secret filled in.
#include "embedded.hpp"
#include "shell/shell.hpp"

namespace lunvar::shell {

namespace {
std::string script(std::string_view name) {
    const auto* file = find_embedded(shell_script_files(), name);
    return file ? std::string(file->text()) : std::string();
}
}  // namespace

StartupScripts startup_scripts(std::string_view secret) {
    StartupScripts scripts{script("bridge.js"), script("links.js"), script("dialogs.js")};
    constexpr std::string_view kPlaceholder = "@LUNVAR_SECRET@";
    if (const auto at = scripts.bridge.find(kPlaceholder); at != std::string::npos) {
        scripts.bridge.replace(at, kPlaceholder.size(), secret);
    }
    return scripts;
}

}  // namespace lunvar::shell
