// The launcher update manifest (launcher_update.json): reading, validity rules and the
// choice of this platform's installer.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "context.hpp"
#include "update/semver.hpp"

namespace lunvar::update {

struct UpdatePlatformEntry {
    std::string url;
    std::string signature;  // Base64 of the whole minisign signature file
};

struct UpdateManifest {
    std::string version;  // without leading "v"s
    SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, UpdatePlatformEntry>> platforms;
    std::optional<UpdatePlatformEntry> single;  // top-level url + signature, used only without platforms
};

// RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)", with real calendar days.
[[nodiscard]] bool is_rfc3339(std::string_view text);

// Reads a parsed document as an UpdateManifest; the error says which rule it breaks.
[[nodiscard]] std::expected<UpdateManifest, std::string> read_manifest(const Json& document);

// The first of `keys` present in `platforms`, else the top-level entry when there are no platforms.
[[nodiscard]] std::expected<UpdatePlatformEntry, std::string> select_platform(const UpdateManifest& manifest,
                                                                              std::span<const std::string> keys);

}  // namespace lunvar::update
