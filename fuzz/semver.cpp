// Version parsing and precedence: whatever three texts parse must be ordered consistently
// (reflexive, antisymmetric, transitive), since the updater's "newer" rests on it. Input: up to
// three version texts separated by line feeds.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "update/semver.hpp"

using namespace lunvar::update;

namespace {

// Swaps less and greater and passes equal through, so that compare(a, b) can be checked against
// the mirrored compare(b, a).
std::strong_ordering reversed(std::strong_ordering o) {
    if (o == std::strong_ordering::less) return std::strong_ordering::greater;
    if (o == std::strong_ordering::greater) return std::strong_ordering::less;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<SemVer> versions;
    for (int i = 0; i < 3; ++i) {
        const auto end = rest.find('\n');
        const std::string_view text = rest.substr(0, end);
        // A text whose prefix strips must leave a version that parses, and what is left must be
        // the tail of the text. Other texts may fail to parse and are then skipped.
        if (const auto stripped = strip_version_prefix(text)) {
            FUZZ_CHECK(text.ends_with(*stripped));
            const auto parsed = parse_semver(*stripped);
            FUZZ_CHECK(parsed.has_value());
            versions.push_back(*parsed);
        } else if (auto parsed = parse_semver(text)) {
            versions.push_back(*parsed);
        }
        // The last text has no line feed, so the loop must end here: npos + 1 wraps to 0, and
        // remove_prefix(0) would read the same text again.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    for (const auto& a : versions) {
        FUZZ_CHECK(compare(a, a) == std::strong_ordering::equal);
        for (const auto& b : versions) {
            FUZZ_CHECK(compare(a, b) == reversed(compare(b, a)));
            for (const auto& c : versions) {
                // Testing "not greater" rather than "less" brings ties into the transitivity
                // check: a equal to b and b less than c must still leave a not greater than c.
                if (compare(a, b) != std::strong_ordering::greater && compare(b, c) != std::strong_ordering::greater) {
                    FUZZ_CHECK(compare(a, c) != std::strong_ordering::greater);
                }
            }
        }
    }
    return 0;
}
