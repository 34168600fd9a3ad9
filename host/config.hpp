// The launcher's compiled-in configuration: identity, window, build settings, the documents'
// addresses and the settings a process runs with. Nothing is read at run time. The rules built on
// it have files of their own: url_rules.hpp, content_policy.hpp, content_types.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.hpp"

namespace lunvar::config {

// CMake's project name, "LunvarLauncher": the product word of file names and of the trusted
// comment that every release's signature carries (make-installers reads the same line).
extern const std::string_view kProductName;
// CMake's project(VERSION). Defined in config.cpp, the one file that reads the generated header,
// so that other build settings do not make everything that includes this header compile anew.
extern const std::string_view kVersion;
// The version of the web-view shell the launcher runs on (host/shell), which the page may ask
// for apart from the launcher's own; it moves when the shell's behaviour towards the page does.
inline constexpr std::string_view kShellVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.lunvar.launcher";
inline constexpr std::string_view kDescription = "Lunvar Game Launcher";
inline constexpr std::string_view kCompany = "Lunvar";
// The page's origin in each web view, as it sends it with its cross-origin requests: WebView2
// serves the embedded page from a host name that resolves nowhere (https makes it a secure
// context), WebKitGTK from a scheme of ours. The file server allows both to read its documents
// (lunvar-publish verify checks it; scripts/demo hands both to the demo's nginx template).
inline constexpr std::string_view kWebView2PageOrigin = "https://launcher.lunvar";
inline constexpr std::string_view kWebKitGtkPageOrigin = "app://launcher";
// The folder of the launcher's documents on the file server ("/lunvar_launcher/").
extern const std::string_view kDocumentsPath;
// The code of the local application data folder in "plugin:path|resolve_directory".
extern const int kAppLocalDataDirectory;

struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = "Lunvar Launcher";
    std::string_view url = "index.html";
    int width = 1024;  // logical pixels
    int height = 680;
    bool resizable = false;
    bool centered = true;
};
inline constexpr WindowConfig kWindow{};

// Build settings (CMake cache variables).
std::string_view file_server_base_url();
std::string_view updater_pubkey();
std::string_view font_css_origin();
std::string_view font_file_origin();
// Empty unless this is a demo build: the host whose certificate the web view accepts.
std::string_view demo_trusted_host();

// The address of one of the launcher's documents on a file server ("https://host:port", a
// trailing "/" allowed): game_version.json, news.json, launcher_update.json.
std::string document_url(std::string_view base_url, std::string_view name);
// The updater's one endpoint on that server.
std::string updater_endpoint(std::string_view base_url = file_server_base_url());

// The settings in force for a process: the compiled-in values with the launcher's arguments.
// lunvar-cli may name another file server or public key; the endpoint follows the server.
struct SettingsOverrides {
    std::optional<std::string> file_server_base_url;
    std::optional<std::string> updater_pubkey;
};
RuntimeSettings runtime_settings(std::vector<std::string> launcher_args, const SettingsOverrides& overrides = {});
// Windows install mode handed to the launcher's installer.
inline constexpr std::string_view kWindowsInstallMode = "passive";

// The compiled-in PEM bundle.
std::string_view ca_bundle_pem();

}  // namespace lunvar::config
