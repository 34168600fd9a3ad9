/*
 * Cuts the origin out of a URL and checks a file server address by plain text searches, with no
 * shared state. A refused address comes back as the error value, with the reason as text.
 */
#include "url_rules.hpp"

namespace lunvar::config {

std::string origin_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    // Text without "://" comes back unchanged.
    if (scheme_end == std::string_view::npos) return std::string(url);
    // The search starts past "://" so that its slashes don't count; with no path, npos makes
    // substr keep everything.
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
    // For "[::1]:8443" the search starts at the bracket, index 4, and finds the colon at 5,
    // leaving "8443" as the port.
    const auto colon = authority.find(':', host_end == std::string_view::npos ? 0 : host_end);
    if (authority.starts_with('[') && host_end == std::string_view::npos) {
        return std::unexpected(std::string("the host is not a valid address"));
    }
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        // At most five digits reach std::stoul, so it can't throw; 65536 is then refused by the
        // range test.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoul(std::string(port)) > 65535) {
            return std::unexpected(std::string("the port is not a port number"));
        }
    }
    const bool bracketed = host.starts_with('[') && host.ends_with(']') && host.size() > 2;
    const auto allowed = bracketed
                             ? std::string_view("0123456789abcdefABCDEF:.[]")
                             : std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-");
    // Neither set holds "@", so "user@host" is refused here, as is "[]", which is too short to
    // count as bracketed.
    if (host.empty() || host.find_first_not_of(allowed) != std::string_view::npos) {
        return std::unexpected(std::string("the host is not a valid address"));
    }
    return std::string(kScheme) + std::string(authority);
}

}  // namespace lunvar::config
