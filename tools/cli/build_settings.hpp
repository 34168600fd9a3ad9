// What `lunvar-cli settings` says of its own build: the settings it was compiled with, read back
// from the places the launcher itself takes them, so that an operator can check a build before
// publishing it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lunvar::cli {

struct BuildSettingsReport {
    std::string text;         // one "name: value" line each
    bool consistent = false;  // the page names the host's file server
};

// `page_index` is the embedded page's index.html, or nothing when this build has no page.
[[nodiscard]] BuildSettingsReport describe_build_settings(std::string_view version, std::string_view file_server,
                                                          std::optional<std::string_view> page_index,
                                                          std::string_view updater_pubkey, std::string_view ca_pem);

// The origin the page opens its first connection to (its preconnect link), which the page's
// build takes from the same file-server setting as its requests; nothing when it names none.
[[nodiscard]] std::optional<std::string> page_file_server(std::string_view index_html);

}  // namespace lunvar::cli
