// Which release the launcher asks for and how it hands over to it: through an installer on
// Windows (started with spawn.hpp's shell_open), or on Linux by putting the new file in place of
// the running one (files.hpp's replace_file) and starting it (spawn.hpp's spawn_detached).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace lunvar::platform {

enum class HandoverKind {
    installer,     // Windows: an NSIS installer or MSI package replaces the launcher after it exits
    replace_file,  // Linux: the verified executable replaces the launcher file and is started
};

struct UpdateTarget {
    HandoverKind kind;
    // Manifest platform keys, in the order they are looked up.
    std::vector<std::string> platform_keys;
};

// The file beside the launcher in which its package records the kind of installer it came
// from ("nsis" or "msi"), so that the launcher updates itself through the same kind.
inline constexpr std::string_view kInstallerKindFile = "installer-kind";

// The kind named by that record's text: "nsis" or "msi" (blanks and line ends around it and
// letter case do not matter). No record, or anything else, is "nsis", the kind of the
// launcher's own installer before packages recorded anything.
[[nodiscard]] inline std::string installer_kind(std::optional<std::string_view> record) {
    if (!record) return "nsis";
    auto text = *record;
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return "nsis";
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    return text::ascii_lower(text) == "msi" ? "msi" : "nsis";
}

// The manifest keys a Windows launcher installed from a package of `kind` looks up, in order.
[[nodiscard]] inline std::vector<std::string> windows_platform_keys(std::string_view kind) {
    return {"windows-x86_64-" + std::string(kind), "windows-x86_64"};
}

// This build's target: on Windows {installer, "windows-x86_64-{kind}", "windows-x86_64"}, the
// kind read back from the record beside the running program; on Linux
// {replace_file, "linux-x86_64-appimage", "linux-x86_64"}.
UpdateTarget update_target();

}  // namespace lunvar::platform
