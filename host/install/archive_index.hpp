// The index published beside a game archive: the archive's length and digest and a gapless
// partition of it into runs (each entry's local header and data, then the central directory to
// the end), each with its own SHA-256. A download that holds the previous archive copies the
// runs it already has and fetches only the others. The operator's tool writes it; the download
// reads it, from an untrusted server, so the reader is bounded and checks every rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace lunvar::install {

// Appended to the archive URL's path; a query string stays after it.
inline constexpr std::string_view kArchiveIndexSuffix = ".runs.json";
// A run is about 90 bytes of JSON ([offset,length,"64 hex digits"]): 4 MiB holds some 45,000
// runs, twice a 20,000-file game, and no more than that is ever read or parsed.
inline constexpr std::size_t kArchiveIndexMaxBytes = 4 * 1024 * 1024;

struct ArchiveRun {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits

    bool operator==(const ArchiveRun&) const = default;
};

struct ArchiveIndex {
    std::string packer;  // how the archive was packed ("libzip 1.9.2 zlib 1.2.13 deflate 6")
    std::uint64_t length = 0;
    std::string sha256;
    std::vector<ArchiveRun> runs;

    bool operator==(const ArchiveIndex&) const = default;
};

// "https://h/game.zip?v=2" gives "https://h/game.zip.runs.json?v=2"; a fragment is dropped.
[[nodiscard]] std::string archive_index_url(std::string_view archive_url);

// The index's file text (compact JSON, keys in a fixed order).
[[nodiscard]] std::string archive_index_text(const ArchiveIndex& index);

// Reads an index. Anything but a document that keeps every rule is refused with a short English
// reason: a size or depth past the bounds, a format other than 1, a digest that is not 64
// lower-case hexadecimal digits, runs that leave a gap, overlap, are empty or pass the length.
[[nodiscard]] std::expected<ArchiveIndex, std::string> parse_archive_index(std::string_view text);

// Where the runs of a ZIP archive begin, from its own central directory: 0, every entry's local
// header, the central directory, in increasing order without repeats, each below the file's
// size (which ends the last run). Fails when the directory cannot be read.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> archive_run_starts(platform::File& archive);

// The index of an archive: its runs hashed, and the whole file's digest. The error is the file
// layer's or the directory reader's text.
[[nodiscard]] std::expected<ArchiveIndex, std::string> index_archive(platform::File& archive, std::string packer);

// The digest of `length` bytes of `file` from `offset`; fails when the file ends sooner.
[[nodiscard]] std::expected<std::string, std::string> sha256_of_range(platform::File& file, std::uint64_t offset,
                                                                      std::uint64_t length);

}  // namespace lunvar::install
