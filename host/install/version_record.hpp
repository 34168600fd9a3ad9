// version.json, the record of the installed game version: its exact written form and the
// strict reading of it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "context.hpp"

namespace lunvar::install {

struct LocalVersionInfo {
    std::string version;
    std::string hash_sha256;
};

// The four-line form: "{", "  \"version\": …,", "  \"hash_sha256\": …", "}" with LF line breaks and
// no line break at the end. Fails only for text that is not UTF-8.
[[nodiscard]] std::expected<std::string, std::string> encode_version_record(const LocalVersionInfo& record);

// A record is a few lines; anything larger is no record.
inline constexpr std::size_t kMaxVersionRecordBytes = 64 * 1024;

// Any JSON object holding both keys with string values, in any order and spacing; further keys
// are ignored. A key given twice, a missing key, a value that is not a string, anything but
// whitespace after the object (a NUL included), nesting deeper than 64 levels, more than 64 KiB,
// or text that is not JSON fails with the reader's description and
// its line and column ("missing field `version` at line 1 column 2").
[[nodiscard]] std::expected<LocalVersionInfo, std::string> parse_version_record(std::string_view text);

// The record as the page gets it: {"version":…,"hash_sha256":…}.
[[nodiscard]] Json version_record_json(const LocalVersionInfo& record);

}  // namespace lunvar::install
