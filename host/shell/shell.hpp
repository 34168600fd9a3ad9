// The desktop shell: the one window, its web view, the page served from the embedded
// files, and the transport between the page and the bridge. One implementation per
// platform (WebKitGTK on Linux, WebView2 on Windows) stands behind this interface.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "context.hpp"
#include "shell/core.hpp"

namespace lunvar::shell {

struct StartupScripts {
    std::string bridge;   // defines window.__lunvar; carries the per-process secret
    std::string links;    // hands "new window" link clicks to the system
    std::string dialogs;  // alert / confirm / Notification replacements
};

// The injected scripts with the secret filled in.
StartupScripts startup_scripts(std::string_view secret);

class Shell {
public:
    virtual ~Shell() = default;
    // Builds the window and runs the event loop until the window closes. Returns the
    // process's exit status: 0 after a close, 101 when the window or web view fails.
    virtual int run(const RuntimeSettings& settings) = 0;
};

// The shell of this platform. Fails (with a description) when the toolkit cannot start.
std::expected<std::unique_ptr<Shell>, std::string> make_shell();

}  // namespace lunvar::shell
