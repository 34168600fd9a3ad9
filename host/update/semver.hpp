// Semantic Versioning 2.0.0: parsing and precedence, with the build part as the last tie-breaker.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lunvar::update {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
    std::vector<std::string> build;        // dot-separated identifiers after "+"
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly as Semantic Versioning 2.0.0 writes it:
// no leading zeros in numbers, no empty identifiers, only [0-9A-Za-z-] in identifiers.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// The manifest's form: any number of leading "v" characters, then a semantic version.
// Returns the version text without the "v"s.
[[nodiscard]] std::optional<std::string> strip_version_prefix(std::string_view text);

// Precedence: major, minor, patch numerically; a version without pre-release ranks above
// one with it; pre-release identifiers compared one by one (numeric ones numerically and
// below alphanumeric ones, a shorter list below a longer one with the same start). When all
// of that is equal, the build part decides in the same way, no build ranking lowest.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace lunvar::update
