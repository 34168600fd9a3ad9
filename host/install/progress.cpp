/*
 * Turns byte counts into progress payloads, as text or as JSON, and decides when a notice may go
 * out. Both payload forms take their percent from the same 32-bit calculation and the same decimal
 * text, so their digits agree. The pacer separates the decision from its record: decide() changes
 * nothing, and the gap runs from the time last given to sent().
 */
#include "install/progress.hpp"

#include <charconv>
#include <cmath>

namespace lunvar::install {

namespace {

// Shortest round-trip digits of a float, written the way the page's JSON has always shown them:
// an integral value keeps ".0", small and large magnitudes use a bare exponent ("1e-7").
std::string shortest_float_text(float value) {
    char buffer[64];
    // Scientific form gives one fixed layout to take apart, and 64 characters are ample for the
    // shortest form of a float.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string sci(buffer, end);
    // Split "d.ddde±XX" into digits and exponent.
    const auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    // The exponent arrives signed and padded, as in "1e+02", and stoi reads "+02" as 2.
    int exponent = std::stoi(sci.substr(e + 1));
    bool negative = false;
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    std::string out = negative ? "-" : "";
    const int length = static_cast<int>(digits.size());
    if (exponent < -5 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (length > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(exponent);
    } else if (exponent < 0) {
        // For 0.05 the digits are "5" and the exponent -2, so one zero goes in between: "0.05".
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (exponent + 1 >= length) {
        // 100 arrives as digit "1" with exponent 2 and needs two zeros: "100.0". Zero takes this
        // branch too and gives "0.0".
        out += digits + std::string(static_cast<std::size_t>(exponent + 1 - length), '0') + ".0";
    } else {
        // The point falls inside the digits: "33333336" with exponent 1 is cut after two, giving
        // "33.333336".
        out += digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
               digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return out;
}

}  // namespace

std::optional<float> progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    if (!total) return std::nullopt;
    const float part = static_cast<float>(downloaded);
    const float whole = static_cast<float>(*total);
    const float percent = part / whole * 100.0f;
    // A total of zero gives NaN or infinity here, neither of which JSON can carry as a number.
    if (!std::isfinite(percent)) return std::nullopt;
    return percent;
}

std::string progress_payload_text(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    std::string text = "{\"downloaded\":" + std::to_string(downloaded) + ",\"total\":";
    text += total ? std::to_string(*total) : "null";
    text += ",\"percent\":";
    const auto percent = progress_percent(downloaded, total);
    text += percent ? shortest_float_text(*percent) : "null";
    text += '}';
    return text;
}

namespace {

Json count_payload(const char* done_key, std::uint64_t done, std::optional<std::uint64_t> total) {
    Json payload = Json::object();
    payload[done_key] = done;
    payload["total"] = total ? Json(*total) : Json(nullptr);
    if (const auto percent = progress_percent(done, total)) {
        // From the very text of the payload: to_chars' own shortest form writes large whole
        // values out in full (91853184 where the shortest text is 91853180.0), and the event
        // would then show other digits than the payload text.
        const std::string text = shortest_float_text(*percent);
        // Widening the float directly would expose its binary tail, 33.3333358... instead of
        // 33.333336.
        double nearest = 0;
        std::from_chars(text.data(), text.data() + text.size(), nearest);
        payload["percent"] = nearest;
    } else {
        payload["percent"] = nullptr;
    }
    return payload;
}

}  // namespace

Json progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    return count_payload("downloaded", downloaded, total);
}

Json extract_payload(std::uint64_t written, std::uint64_t total) { return count_payload("written", written, total); }

std::optional<ProgressPacer::Clock::duration> ProgressPacer::decide(std::uint64_t done, std::uint64_t total,
                                                                    Clock::time_point now) const {
    if (!m_last) return Clock::duration::zero();
    const auto due = *m_last + m_gap;
    // The final notice is delayed, not dropped: with a 100 ms gap and 30 ms gone, it waits 70 ms.
    // Once it is recorded, repeats are dropped.
    if (done >= total) {
        if (m_reached_total) return std::nullopt;
        return now >= due ? Clock::duration::zero() : due - now;
    }
    if (now < due) return std::nullopt;
    return Clock::duration::zero();
}

// Without this call the pacer still takes the next notice for the first and lets it through at
// once.
void ProgressPacer::sent(std::uint64_t done, std::uint64_t total, Clock::time_point at) {
    m_last = at;
    if (done >= total) m_reached_total = true;
}

}  // namespace lunvar::install
