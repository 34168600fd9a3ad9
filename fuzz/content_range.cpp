// A 206 answer's Content-Range: any text either reads as a whole, ordered range or as none, and
// an answer is taken as the rest of the file only when its range says exactly that.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "install/resume.hpp"

using namespace lunvar::install;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto range = parse_content_range(text);
    if (range) {
        FUZZ_CHECK(range->first <= range->last && range->last < range->complete);
        const std::string canonical = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) +
                                      "/" + std::to_string(range->complete);
        const auto again = parse_content_range(canonical);
        FUZZ_CHECK(again && again->first == range->first && again->last == range->last &&
                   again->complete == range->complete);
    }

    // The same text in a 206 answer to a request for the rest of a recorded file.
    lunvar::net::ResponseHead head;
    head.status = 206;
    head.headers.emplace_back("Content-Range", std::string(text));
    const ResumeRecord record{"https://h/g.zip", std::string(64, 'a'), "\"v\"", range ? range->complete : 1000};
    const std::uint64_t offset = range ? range->first : 10;
    if (continues_file(head, record, offset)) {
        FUZZ_CHECK(range && range->first == offset && range->last + 1 == range->complete &&
                   range->complete == record.length);
    }
    return 0;
}
