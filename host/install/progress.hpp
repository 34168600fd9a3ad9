// The payload of "game-download-progress": how much of the archive has arrived.
#pragma once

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

}  // namespace lunvar::install
