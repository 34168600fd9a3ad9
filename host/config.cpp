#include "config.hpp"

#include <array>
#include <utility>

#include "config_values.hpp"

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

std::string origin_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto path_start = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, path_start));
}

std::expected<std::string, std::string> normalise_file_server_url(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    if (!text.starts_with(kScheme)) return std::unexpected(std::string("the address must start with https://"));
    auto authority = text.substr(kScheme.size());
    if (authority.ends_with('/')) authority.remove_suffix(1);
    if (authority.find_first_of("/?#") != std::string_view::npos) {
        return std::unexpected(std::string("the address must be only https:// and a host, with no path or query"));
    }
    // A bracketed IPv6 literal may hold colons of its own; the port follows the bracket.
    std::string_view host = authority;
    std::string_view port;
    const auto host_end = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
    const auto colon = authority.find(':', host_end == std::string_view::npos ? 0 : host_end);
    if (authority.starts_with('[') && host_end == std::string_view::npos) {
        return std::unexpected(std::string("the host is not a valid address"));
    }
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoul(std::string(port)) > 65535) {
            return std::unexpected(std::string("the port is not a port number"));
        }
    }
    const bool bracketed = host.starts_with('[') && host.ends_with(']') && host.size() > 2;
    const auto allowed = bracketed
                             ? std::string_view("0123456789abcdefABCDEF:.[]")
                             : std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-");
    if (host.empty() || host.find_first_not_of(allowed) != std::string_view::npos) {
        return std::unexpected(std::string("the host is not a valid address"));
    }
    return std::string(kScheme) + std::string(authority);
}

std::string content_security_policy() {
    std::string csp;
    csp += "default-src 'self'; ";
    csp += "connect-src 'self' " + origin_of(file_server_base_url()) + "; ";
    // The local asset scheme in both forms the shells use, plus inline data images.
    csp += "img-src 'self' asset: http://asset.localhost data:; ";
    csp += "style-src 'self' 'unsafe-inline' " + origin_of(font_css_origin()) + "; ";
    csp += "font-src " + origin_of(font_file_origin());
    return csp;
}

std::string document_url(std::string_view base_url, std::string_view name) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url) + std::string(kDocumentsPath) + std::string(name);
}

std::string updater_endpoint(std::string_view base_url) { return document_url(base_url, "launcher_update.json"); }

RuntimeSettings runtime_settings(std::vector<std::string> launcher_args, const SettingsOverrides& overrides) {
    RuntimeSettings settings;
    settings.file_server_base_url = overrides.file_server_base_url.value_or(std::string(file_server_base_url()));
    settings.updater_endpoint = updater_endpoint(settings.file_server_base_url);
    settings.updater_pubkey = overrides.updater_pubkey.value_or(std::string(updater_pubkey()));
    settings.ca_pem = std::string(ca_bundle_pem());
    settings.launcher_args = std::move(launcher_args);
    return settings;
}

std::string_view ca_bundle_pem() {
    const auto files = ca_bundle_files();
    return files.empty() ? std::string_view{} : files.front().text();
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/vnd.microsoft.icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const auto ext = path.substr(dot);
        for (const auto& [known, type] : kTypes) {
            if (ext == known) return type;
        }
    }
    return "application/octet-stream";
}

const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> files, std::string_view request_path) {
    auto lookup = [&](std::string_view key) { return find_embedded(files, key); };
    std::string path(request_path);
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    if (const auto* f = lookup(path)) return f;
    if (const auto* f = lookup(path + ".html")) return f;
    std::string dir = path;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (const auto* f = lookup((dir == "/" ? std::string() : dir) + "/index.html")) return f;
    return lookup("/index.html");
}

}  // namespace lunvar::config
