// The launcher update manifest (launcher_update.json): reading, validity rules and the
// choice of this platform's installer.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The manifest is a small document; a body larger than this is refused as it arrives.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

struct ParsedManifest {
    Json document;  // the whole document, at most kMaxManifestBytes and 64 levels deep
    UpdateManifest manifest;
};

// The body of launcher_update.json read as JSON within the bounds above, then as a manifest.
// Fails with the page's text: "O manifesto de atualização não é um JSON válido: {reader's text}"
// or "Manifesto de atualização inválido: {rule}".
[[nodiscard]] std::expected<ParsedManifest, std::string> parse_manifest_text(std::string_view body);

// What the check answers for a newer release: its handle, the running and the new version, date,
// notes and the whole document as it was read.
[[nodiscard]] Json describe_release(std::uint64_t rid, std::string_view current_version, const ParsedManifest& parsed);

// A platform entry with the key it was found under: the release's signature must name that key.
struct SelectedEntry {
    std::string key;
    UpdatePlatformEntry entry;
};

// The first of `keys` present in `platforms`. A manifest without platforms offers its top-level
// entry under the last of `keys`, the plain platform key ("windows-x86_64", "linux-x86_64"): it
// is one release for every launcher of the platform, as an entry under that key would be.
[[nodiscard]] std::expected<SelectedEntry, std::string> select_platform(const UpdateManifest& manifest,
                                                                        std::span<const std::string> keys);

}  // namespace lunvar::update
