// The payloads of "game-download-progress" (how much of the archive has arrived) and of
// "game-extract-progress" (how much of it has been unpacked), and the pace of the latter.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "context.hpp"

namespace lunvar::install {

// downloaded / total * 100 in 32-bit floats, as the page expects it; none without a total
// or when the result is not finite.
[[nodiscard]] std::optional<float> progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The exact compact text {"downloaded":N,"total":N|null,"percent":X|null}, keys in that order,
// the percent in the shortest form that reads back as the same 32-bit value ("33.333336",
// "100.0", "9.313226e-8").
[[nodiscard]] std::string progress_payload_text(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The same payload as a JSON value for the event sink. The percent is carried as the double
// nearest to its shortest 32-bit text, so a JSON writer prints the same digits.
[[nodiscard]] Json progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// {"written":N,"total":M,"percent":P}: bytes of entry data unpacked out of the sum of the
// entries' sizes, the percent as the download's.
[[nodiscard]] Json extract_payload(std::uint64_t written, std::uint64_t total);

// Paces a stream of progress notices so that the page is not flooded: the first goes at once,
// the next ones no sooner than `gap` after the one before, and the one that reaches the total
// always goes, once the gap has passed.
class ProgressPacer {
public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressPacer(std::chrono::milliseconds gap) : m_gap(gap) {}

    // What to do with the notice of `done` out of `total` at `now`: nothing (dropped), or send
    // it after waiting the given time (zero: at once). A notice that is sent must be reported
    // with sent().
    [[nodiscard]] std::optional<Clock::duration> decide(std::uint64_t done, std::uint64_t total,
                                                        Clock::time_point now) const;
    void sent(std::uint64_t done, std::uint64_t total, Clock::time_point at);

private:
    std::chrono::milliseconds m_gap;
    std::optional<Clock::time_point> m_last;
    bool m_reached_total = false;
};

}  // namespace lunvar::install
