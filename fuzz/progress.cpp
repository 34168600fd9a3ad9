// The "game-download-progress" payload for arbitrary counts: always one compact JSON object with
// the three keys in order, the counts exact, and a percent whose text reads back to the very
// 32-bit value computed. Input: downloaded (8 bytes), total (8 bytes), one byte saying whether a
// total was announced.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "check.hpp"
#include "install/progress.hpp"

using namespace lunvar;
using namespace lunvar::install;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 17) return 0;
    std::uint64_t downloaded = 0;
    std::uint64_t announced = 0;
    std::memcpy(&downloaded, data, 8);
    std::memcpy(&announced, data + 8, 8);
    const std::optional<std::uint64_t> total = (data[16] & 1) ? std::optional(announced) : std::nullopt;

    const std::string text = progress_payload_text(downloaded, total);
    FUZZ_CHECK(text.find(' ') == std::string::npos);
    FUZZ_CHECK(text.starts_with("{\"downloaded\":" + std::to_string(downloaded) + ",\"total\":"));
    const Json parsed = Json::parse(text, nullptr, false);
    FUZZ_CHECK(parsed.is_object() && parsed.size() == 3);
    FUZZ_CHECK(parsed["downloaded"].get<std::uint64_t>() == downloaded);
    FUZZ_CHECK(total ? parsed["total"] == *total : parsed["total"].is_null());

    const auto percent = progress_percent(downloaded, total);
    if (!percent) {
        FUZZ_CHECK(parsed["percent"].is_null());
        FUZZ_CHECK(text.ends_with(",\"percent\":null}"));
    } else {
        FUZZ_CHECK(std::isfinite(*percent));
        const auto at = text.find("\"percent\":") + 10;
        const std::string digits = text.substr(at, text.size() - at - 1);
        float back = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), back);
        FUZZ_CHECK(ec == std::errc() && end == digits.data() + digits.size());
        FUZZ_CHECK(back == *percent);
        // The event sink's value is the double nearest to that same text, so a JSON writer
        // prints the same number.
        double nearest = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), nearest);
        FUZZ_CHECK(progress_payload(downloaded, total)["percent"].get<double>() == nearest);
    }
    return 0;
}
