/*
 * Turns the values fixed at build time into constants and accessors, and assembles from them the
 * settings a process runs with. Document addresses, the updater's endpoint among them, are built
 * from whichever server address is in force.
 */
#include "config.hpp"

#include <utility>

#include "config_values.hpp"
#include "embedded.hpp"

namespace lunvar::config {

const std::string_view kProductName = LUNVAR_CFG_PRODUCT_NAME;
const std::string_view kVersion = LUNVAR_CFG_VERSION;
const std::string_view kDocumentsPath = LUNVAR_CFG_DOCUMENTS_PATH;
const int kAppLocalDataDirectory = LUNVAR_CFG_APP_LOCAL_DATA_DIRECTORY;

std::string_view file_server_base_url() { return LUNVAR_CFG_FILE_SERVER_BASE_URL; }
std::string_view updater_pubkey() { return LUNVAR_CFG_UPDATER_PUBKEY; }
std::string_view font_css_origin() { return LUNVAR_CFG_FONT_CSS_ORIGIN; }
std::string_view font_file_origin() { return LUNVAR_CFG_FONT_FILE_ORIGIN; }
std::string_view demo_trusted_host() { return LUNVAR_CFG_DEMO_TRUSTED_HOST; }

std::string document_url(std::string_view base_url, std::string_view name) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url) + std::string(kDocumentsPath) + std::string(name);
}

std::string updater_endpoint(std::string_view base_url) { return document_url(base_url, "launcher_update.json"); }

RuntimeSettings runtime_settings(std::vector<std::string> launcher_args, const SettingsOverrides& overrides) {
    RuntimeSettings settings;
    // An override that is present wins even when it is empty. The server must be settled before
    // the next line, which derives the endpoint from it.
    settings.file_server_base_url = overrides.file_server_base_url.value_or(std::string(file_server_base_url()));
    settings.updater_endpoint = updater_endpoint(settings.file_server_base_url);
    settings.updater_pubkey = overrides.updater_pubkey.value_or(std::string(updater_pubkey()));
    settings.ca_pem = std::string(ca_bundle_pem());
    settings.launcher_args = std::move(launcher_args);
    return settings;
}

// Uses the first embedded bundle file only, and gives an empty view when none is embedded.
std::string_view ca_bundle_pem() {
    const auto files = ca_bundle_files();
    return files.empty() ? std::string_view{} : files.front().text();
}

}  // namespace lunvar::config
