/*
 * Parses semantic versions strictly and puts them in a total order. Parsing cuts the text from its
 * end, first the build part, then the pre-release, and what is left must be three numbers.
 * Comparing goes the other way, from the major number to the build part, and stops at the first
 * difference.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace lunvar::update {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    });
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    // "0" passes, "01" does not.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;  // too large
    return value;
}

// Empty parts are kept, so "1..2" gives three and an empty text gives one. The callers depend on
// this to refuse empty identifiers.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) return parts;
        start = pos + 1;
    }
}

// Numeric identifiers compare numerically (by length first, as they have no leading zeros,
// or when build identifiers do, after them) and rank below alphanumeric ones.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        const auto trim = [](std::string_view s) {
            const auto nz = s.find_first_not_of('0');
            return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
        };
        const auto ta = trim(a);
        const auto tb = trim(b);
        // Without leading zeros the longer number is the larger: "9" ranks below "10". The text is
        // never converted, so identifiers of any length compare without overflow.
        if (ta.size() != tb.size()) return ta.size() <=> tb.size();
        if (const auto c = ta.compare(tb); c != 0) return c <=> 0;
        return a.size() <=> b.size();  // build parts may keep zeros: "01" after "1", only to stay total
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (const auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    // With an equal start the shorter list ranks lower: "alpha" comes before "alpha.1".
    return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The build part must go first because it may contain "-": in "1.0.0+a-b" the dash would
    // otherwise start a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (const auto id : split(text.substr(plus + 1), '.')) {
            if (!is_identifier(id)) return std::nullopt;
            v.build.emplace_back(id);
        }
        text = text.substr(0, plus);
    }
    // Only the first dash separates; "1.0.0-a-b" has the single identifier "a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (const auto id : split(text.substr(dash + 1), '.')) {
            if (!is_identifier(id)) return std::nullopt;
            // Refuses "01" but takes "0" and "0a". Build identifiers have no such rule.
            if (is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.pre_release.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = parse_number(core[0]);
    const auto minor = parse_number(core[1]);
    const auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::optional<std::string> strip_version_prefix(std::string_view text) {
    // "vv1.2.3" gives "1.2.3"; an empty text or one of only "v"s gives none.
    const auto start = text.find_first_not_of('v');
    if (start == std::string_view::npos) return std::nullopt;
    text.remove_prefix(start);
    if (!parse_semver(text)) return std::nullopt;
    return std::string(text);
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (const auto c = a.major <=> b.major; c != 0) return c;
    if (const auto c = a.minor <=> b.minor; c != 0) return c;
    if (const auto c = a.patch <=> b.patch; c != 0) return c;
    // Decided apart because the list comparison would rank an empty pre-release lowest, while
    // "1.0.0" must come above "1.0.0-rc".
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (const auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
    return compare_identifiers(a.build, b.build);
}

}  // namespace lunvar::update
