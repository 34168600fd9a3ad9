// The index published beside a game archive: any bytes either read as an index or as none; an
// index that reads is a gapless partition of its length into non-empty runs, and writes back to
// a text that reads to the same index.
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "install/archive_index.hpp"
#include "install/rebuild.hpp"

using namespace lunvar::install;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto index = parse_archive_index(text);
    if (!index) return 0;
    std::uint64_t next = 0;
    for (const auto& run : index->runs) {
        FUZZ_CHECK(run.offset == next && run.length > 0 && run.length <= index->length - run.offset);
        FUZZ_CHECK(run.sha256.size() == 64);
        next = run.offset + run.length;
    }
    FUZZ_CHECK(next == index->length);
    const auto again = parse_archive_index(archive_index_text(*index));
    FUZZ_CHECK(again.has_value() && *again == *index);
    // Whatever the old archive holds, the plan writes the whole file once, in order.
    std::vector<std::optional<std::uint64_t>> sources;
    for (std::size_t i = 0; i < index->runs.size(); ++i) {
        sources.push_back(data[i % size] & 1 ? std::optional<std::uint64_t>(i) : std::nullopt);
    }
    std::uint64_t covered = 0;
    for (const auto& step : plan_rebuild(*index, sources)) {
        FUZZ_CHECK(step.offset == covered && step.length > 0);
        covered += step.length;
    }
    FUZZ_CHECK(covered == index->length);
    return 0;
}
