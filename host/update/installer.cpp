/*
 * Recognises a release payload by its first bytes and builds the texts its installation needs:
 * parameter strings, a program path, folder and file names. It starts no program and touches no
 * file. The two installer kinds receive the launcher's arguments differently: NSIS gets them as
 * they stand after /ARGS, while for MSI each one passes through escape_launch_app_arg into a
 * single quoted property. Only random_suffix gives a result that does not follow from its
 * arguments.
 */
#include "update/installer.hpp"

#include <algorithm>
#include <random>

namespace lunvar::update {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    // The size test keeps std::equal from reading past the end of a short payload.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Parts go in exactly as given, with no quoting or escaping.
void append_all(std::string& out, std::span<const std::string> parts) {
    for (const auto& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
}

}  // namespace

PayloadKind detect_payload_kind(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return PayloadKind::invalid;
    // A ZIP need not open with a file entry: an empty archive starts with its end record, and
    // split archives may carry a marker first.
    if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
        starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
        starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
        return PayloadKind::zip;
    }
    if (starts_with(bytes, {0x4D, 0x5A})) return PayloadKind::nsis;
    if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PayloadKind::msi;
    if (starts_with(bytes, {0x7F, 0x45, 0x4C, 0x46})) return PayloadKind::elf;
    return PayloadKind::invalid;
}

// The match is exact and case-sensitive; an unknown word gives nothing, so the choice of a default
// stays with the caller.
std::optional<InstallMode> parse_install_mode(std::string_view text) {
    if (text == "passive") return InstallMode::passive;
    if (text == "quiet") return InstallMode::quiet;
    if (text == "basicUi") return InstallMode::basic_ui;
    return std::nullopt;
}

std::string nsis_parameters(InstallMode mode, std::span<const std::string> launcher_args,
                            std::span<const std::string> extra_args) {
    std::string out;
    switch (mode) {
        case InstallMode::passive:
            out = "/P /R";
            break;
        case InstallMode::quiet:
            out = "/S /R";
            break;
        case InstallMode::basic_ui:
            // This mode has no switch, so out stays empty and the text below must start without a
            // blank.
            break;
    }
    out += out.empty() ? "/UPDATE /ARGS" : " /UPDATE /ARGS";
    // Launcher arguments must follow /ARGS directly, with the extra ones last: quiet mode with
    // "--tray" gives "/S /R /UPDATE /ARGS --tray".
    append_all(out, launcher_args);
    append_all(out, extra_args);
    return out;
}

// The result stands inside a quoted property value, where msiexec reads two quotes as one. Four
// quotes therefore reach the launcher as "", an empty argument or, within a quoted one, a literal
// quote.
std::string escape_launch_app_arg(std::string_view arg) {
    if (arg.empty()) return "\"\"\"\"";
    if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
    std::string escaped;
    for (const char c : arg) {
        if (c == '"') {
            escaped += "\"\"\"\"";
        } else {
            escaped += c;
        }
    }
    if (escaped.starts_with('-')) {
        // Only the value of an option is wrapped, split at the first "=": --dir=My Games becomes
        // --dir=""My Games"". Anything else is wrapped whole.
        if (const auto eq = escaped.find('='); eq != std::string::npos) {
            return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
        }
    }
    return "\"\"" + escaped + "\"\"";
}

std::string msi_parameters(InstallMode mode, std::string_view package_path, std::span<const std::string> launcher_args,
                           std::span<const std::string> extra_args) {
    // The package path is quoted: the temporary folder lies under the user's profile, and a
    // user name with a blank would otherwise split it into two arguments for msiexec.
    std::string out = "/i \"" + std::string(package_path) + "\"";
    switch (mode) {
        case InstallMode::passive:
            out += " /passive";
            break;
        case InstallMode::quiet:
            out += " /quiet";
            break;
        case InstallMode::basic_ui:
            out += " /qb+";
            break;
    }
    out += " /promptrestart";
    // These come before the property and outside its quotes, so they are arguments to msiexec and
    // not to the launcher.
    append_all(out, extra_args);
    out += " AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"";
    for (std::size_t i = 0; i < launcher_args.size(); ++i) {
        if (i > 0) out += ' ';
        out += escape_launch_app_arg(launcher_args[i]);
    }
    out += '"';
    return out;
}

std::string msiexec_path(const std::optional<std::string>& system_root) {
    if (!system_root) return "msiexec.exe";
    return *system_root + "\\System32\\msiexec.exe";
}

std::string temp_folder_name(std::string_view product, std::string_view version, std::string_view random) {
    return std::string(product) + "-" + std::string(version) + "-updater-" + std::string(random);
}

std::string installer_file_name(std::string_view product, std::string_view version, std::string_view extension) {
    return std::string(product) + "-" + std::string(version) + "-installer" + std::string(extension);
}

std::string random_suffix() {
    static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    // Both bounds are inclusive, hence the - 1. Six picks from 62 characters give about 57 billion
    // suffixes; whether a folder of that name exists is not checked here.
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string out;
    for (int i = 0; i < 6; ++i) out += kChars[pick(device)];
    return out;
}

}  // namespace lunvar::update
