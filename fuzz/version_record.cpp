// version.json reading: any bytes either read as a record or fail with a description; a record
// that reads must write back in the four-line form and read again to the same two texts.
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "install/version_record.hpp"

using namespace lunvar::install;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = parse_version_record(text);
    if (!record) {
        FUZZ_CHECK(!record.error().empty());
        return 0;
    }
    const auto written = encode_version_record(*record);
    FUZZ_CHECK(written.has_value());
    FUZZ_CHECK(written->starts_with("{\n  \"version\": ") && written->ends_with("\n}"));
    const auto again = parse_version_record(*written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->version == record->version && again->hash_sha256 == record->hash_sha256);
    const auto as_json = version_record_json(*record).dump();
    FUZZ_CHECK(parse_version_record(as_json).has_value());
    return 0;
}
