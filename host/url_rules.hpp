// The rules for the addresses the launcher is given: a file server setting's one form, and the
// origin part of a URL.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lunvar::config {

// A file server setting in the one form every address is built from: "https://" and a host with
// an optional port; one trailing "/" is dropped. Anything else (another scheme, a path, a query,
// a fragment, credentials, an empty host or a port that is no port) is refused with the reason.
[[nodiscard]] std::expected<std::string, std::string> normalise_file_server_url(std::string_view text);
// The scheme and host (and port) of a URL: "https://a.b:8443/x" -> "https://a.b:8443".
std::string origin_of(std::string_view url);

}  // namespace lunvar::config
