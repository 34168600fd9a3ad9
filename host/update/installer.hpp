// What a verified release payload is, and how its installer is named and started:
// pure functions, the same on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lunvar::update {

enum class PayloadKind {
    zip,      // an archive holding the installer
    nsis,     // "MZ": a Windows executable, run as an NSIS installer
    msi,      // the compound-file signature: an MSI package
    elf,      // a Linux executable that replaces the launcher file
    invalid,  // anything else, and anything shorter than 2 bytes
};

[[nodiscard]] PayloadKind detect_payload_kind(std::span<const std::uint8_t> bytes);

enum class InstallMode { passive, quiet, basic_ui };

// "passive", "quiet" or "basicUi".
[[nodiscard]] std::optional<InstallMode> parse_install_mode(std::string_view text);

// The NSIS installer's parameter text: the mode's switches, "/UPDATE", "/ARGS", the launcher's
// own arguments and the extra installer arguments, joined by single spaces.
[[nodiscard]] std::string nsis_parameters(InstallMode mode, std::span<const std::string> launcher_args,
                                          std::span<const std::string> extra_args = {});

// The msiexec parameter text: "/i", the package path (quoted), the mode's switch, "/promptrestart",
// the extra arguments, "AUTOLAUNCHAPP=True" and LAUNCHAPPARGS with the launcher's own arguments.
[[nodiscard]] std::string msi_parameters(InstallMode mode, std::string_view package_path,
                                         std::span<const std::string> launcher_args,
                                         std::span<const std::string> extra_args = {});

// One launcher argument as it is written inside LAUNCHAPPARGS="...".
[[nodiscard]] std::string escape_launch_app_arg(std::string_view arg);

// The program that installs an MSI package: %SYSTEMROOT%\System32\msiexec.exe, or plain
// "msiexec.exe" when the variable is not set.
[[nodiscard]] std::string msiexec_path(const std::optional<std::string>& system_root);

// "{product}-{version}-updater-{random}": the temporary folder of one installation.
[[nodiscard]] std::string temp_folder_name(std::string_view product, std::string_view version, std::string_view random);
// "{product}-{version}-installer{extension}", extension with its dot (".exe", ".msi", or none).
[[nodiscard]] std::string installer_file_name(std::string_view product, std::string_view version,
                                              std::string_view extension);
// Six random characters from [A-Za-z0-9].
[[nodiscard]] std::string random_suffix();

}  // namespace lunvar::update
