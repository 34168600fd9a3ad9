// The update manifest reader over arbitrary documents: a manifest that reads always has a
// semantic version, an installer entry to pick, and ranks against the running version without
// fault. Input: the body of launcher_update.json.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "update/manifest.hpp"
#include "update/semver.hpp"

using namespace lunvar;
using namespace lunvar::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const Json document = Json::parse(body, nullptr, false);
    if (document.is_discarded()) return 0;
    const auto manifest = read_manifest(document);
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty());
        return 0;
    }
    const auto reparsed = parse_semver(manifest->version);
    FUZZ_CHECK(reparsed.has_value());
    FUZZ_CHECK(compare(*reparsed, manifest->semver) == std::strong_ordering::equal);
    FUZZ_CHECK(manifest->platforms.has_value() || manifest->single.has_value());
    if (manifest->pub_date) FUZZ_CHECK(is_rfc3339(*manifest->pub_date));

    const std::vector<std::string> keys{"windows-x86_64-nsis", "windows-x86_64"};
    const auto entry = select_platform(*manifest, keys);
    if (!manifest->platforms) FUZZ_CHECK(entry.has_value());
    if (entry && manifest->platforms) {
        FUZZ_CHECK(manifest->platforms->contains(keys[0]) || manifest->platforms->contains(keys[1]));
    }
    const auto running = parse_semver("0.1.3");
    FUZZ_CHECK(running.has_value());
    (void)compare(manifest->semver, *running);
    return 0;
}
