// The update manifest reader over arbitrary documents: a manifest that reads always has a
// semantic version, an installer entry to pick, and ranks against the running version without
// fault, and the answer built from it copies and serialises the whole document within the reader's
// bounds. Input: the body of launcher_update.json.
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
    const auto parsed = parse_manifest_text(body);
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().empty());
        return 0;
    }
    const auto* manifest = &parsed->manifest;
    // The answer to the page copies the whole document and is serialised: neither may recurse
    // deeper than the reader allowed.
    const Json answer = describe_release(1, "0.1.3", *parsed);
    const std::string sent = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    FUZZ_CHECK(!sent.empty());
    FUZZ_CHECK(answer["rawJson"] == parsed->document);
    const auto reparsed = parse_semver(manifest->version);
    FUZZ_CHECK(reparsed.has_value());
    FUZZ_CHECK(compare(*reparsed, manifest->semver) == std::strong_ordering::equal);
    FUZZ_CHECK(manifest->platforms.has_value() || manifest->single.has_value());
    if (manifest->pub_date) FUZZ_CHECK(is_rfc3339(*manifest->pub_date));

    const std::vector<std::string> keys{"windows-x86_64-nsis", "windows-x86_64"};
    const auto entry = select_platform(*manifest, keys);
    if (!manifest->platforms) FUZZ_CHECK(entry.has_value() && entry->key == keys.back());
    if (entry && manifest->platforms) FUZZ_CHECK(manifest->platforms->contains(entry->key));
    const auto running = parse_semver("0.1.3");
    FUZZ_CHECK(running.has_value());
    (void)compare(manifest->semver, *running);
    return 0;
}
