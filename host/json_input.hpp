// Reading JSON documents that come from outside (page messages, the update manifest,
// version.json, a CLI argument): bounded in size and nesting so that no document can exhaust
// memory or the stack, and never throwing.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "context.hpp"

namespace lunvar {

// Deeper documents are refused: every copy, comparison and serialisation of a Json value
// recurses once per level, and a worker thread on Windows has a small stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// A message from the page (or a CLI argument standing for one) is never larger than this.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1 << 20;

struct JsonBounds {
    std::size_t max_bytes;
    std::size_t max_depth = kMaxJsonDepth;
};

// The whole text must be one JSON value with nothing but whitespace after it. The error is the
// reader's own English description ("document larger than 1048576 bytes", "nesting deeper than
// 64 levels", or the parser's message with its position); callers put it into their own text.
[[nodiscard]] std::expected<Json, std::string> parse_json_input(std::string_view text, JsonBounds bounds);

}  // namespace lunvar
