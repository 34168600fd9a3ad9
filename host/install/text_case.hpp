// Lower-casing of user-supplied text, for comparing digests written in either case.
#pragma once

#include <string>
#include <string_view>

namespace lunvar::install {

// Lower-cases UTF-8 text code point by code point (Unicode simple case mapping for the Latin,
// Greek, Cyrillic and Armenian blocks and the full-width Latin letters; other code points and
// invalid bytes are kept as they are). For a hexadecimal digest this turns A-F into a-f.
[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace lunvar::install

namespace lunvar::install {

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD, so that names taken
// from an archive can always be shown.
[[nodiscard]] std::string utf8_lossy(std::string_view text);

}  // namespace lunvar::install
