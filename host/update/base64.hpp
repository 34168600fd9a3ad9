// Strict standard Base64 (RFC 4648, with padding) for the updater's key and signature texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lunvar::update {

// Decodes `text`, or nothing when it is not canonical standard Base64: a length that is a
// multiple of four, only the standard alphabet, "=" only as final padding, no blanks or line
// breaks, and zero bits in the unused low part of the last character. A key or signature
// that can be written two ways is refused rather than guessed at.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace lunvar::update
