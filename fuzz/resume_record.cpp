// The resume record beside an unfinished ".part": any bytes either read as a record or as none;
// a record that reads has a validator that can go back out as one header line (or none, for a
// verified file that is only hashed again), and writes back to a text that reads to the same record.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "install/resume.hpp"

using namespace lunvar::install;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = parse_resume_record(text);
    if (!record) return 0;
    FUZZ_CHECK(std::none_of(record->validator.begin(), record->validator.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }));
    const auto again = parse_resume_record(resume_record_text(*record));
    FUZZ_CHECK(again.has_value() && *again == *record);
    return 0;
}
