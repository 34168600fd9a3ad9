// The launcher's hand-over to its next release: which release it asks for, and the system
// calls that start an installer or put a new launcher file in place of the running one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    std::string lower;
    for (const char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return lower == "msi" ? "msi" : "nsis";
}

// The manifest keys a Windows launcher installed from a package of `kind` looks up, in order.
[[nodiscard]] inline std::vector<std::string> windows_platform_keys(std::string_view kind) {
    return {"windows-x86_64-" + std::string(kind), "windows-x86_64"};
}

// This build's target: on Windows {installer, "windows-x86_64-{kind}", "windows-x86_64"}, the
// kind read back from the record beside the running program; on Linux
// {replace_file, "linux-x86_64-appimage", "linux-x86_64"}.
UpdateTarget update_target();

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> environment_text(const char* name);

// Starts `file` through the Windows shell: ShellExecuteW with no owner window, the verb "open",
// `parameters` (UTF-8), no working folder and SW_SHOW. Fails when the shell reports that
// nothing was started (a result of 32 or less).
[[nodiscard]] std::expected<void, std::string> shell_open(const std::filesystem::path& file,
                                                          std::string_view parameters);

// The file of the running program.
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_executable();

// Puts `bytes` in place of `target` atomically: written to a new file beside it, flushed to
// disk, given the target's permissions (owner, group and others may run it) and renamed over
// it. Readers see the old file or the new one, never a part. Nothing is left behind on failure.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                            std::span<const std::uint8_t> bytes);

// Starts `program` with `args` (not including the program itself) in a session of its own,
// not waited for. Fails when the program cannot be executed.
[[nodiscard]] std::expected<void, std::string> start_program(const std::filesystem::path& program,
                                                             std::span<const std::string> args);

}  // namespace lunvar::platform
