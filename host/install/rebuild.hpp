// The game archive rebuilt from the previous one: when destPath still holds the last version's
// archive and the server publishes an index beside the new one, the runs that the old archive
// already holds are copied from it and only the others are fetched, with one byte range per
// request. This departs from the plain download in one way: it reads destPath (only reads it; it
// is closed before the finished file replaces it). Whatever goes wrong, the caller falls back to
// the full download; the whole file's SHA-256 against the published record decides as always.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.hpp"
#include "install/archive_index.hpp"
#include "net/http_client.hpp"

namespace lunvar::install {

// Fetched stretches closer than this are fetched as one range, the bytes between them included:
// a request costs a round trip and some hundred bytes of headers, and a patch of thousands of
// small files would otherwise be thousands of requests. At most this much is fetched that could
// have been copied, once per request saved.
inline constexpr std::uint64_t kNearRunGap = 64 * 1024;

// One step of writing the new archive in order: runs [first_run, end_run) of the index, copied
// from the old archive at `source` (one run at a time) or fetched as the one range
// [offset, offset + length).
struct RebuildStep {
    bool fetch = false;
    std::size_t first_run = 0;
    std::size_t end_run = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t source = 0;  // copies only
};

// The steps that write the archive of `index` in order, given where each of its runs lies in the
// old archive (none: it must be fetched). Fetched runs that touch, or lie at most kNearRunGap
// apart, merge into one range.
[[nodiscard]] std::vector<RebuildStep> plan_rebuild(const ArchiveIndex& index,
                                                    const std::vector<std::optional<std::uint64_t>>& sources);

struct RebuildCall {
    const AppHandle& app;
    std::string url;
    std::string expected;  // lower-cased
    std::filesystem::path previous;
    std::filesystem::path temp;
    // Asked with the new archive's length once the rebuild is sure to write it, before it writes
    // anything; a refusal ends the rebuild with that text.
    std::function<std::expected<void, std::string>(std::uint64_t length)> before_writing;
};

// What the rebuild wrote: the ".part" is complete and flushed, and `digest` is the SHA-256 of
// every byte written, in file order.
struct Rebuilt {
    std::string digest;
    std::uint64_t fetched = 0;  // bytes received in ranges
    bool copied_any = false;
};

// Rebuilds the archive into `temp` when at least half of it can be copied from the previous one.
// The error is why it did not (for diagnostics): the caller then downloads the whole file. A
// failure leaves no ".part" behind.
[[nodiscard]] std::expected<Rebuilt, std::string> rebuild_from_previous(const RebuildCall& call,
                                                                        net::HttpClient& client);

}  // namespace lunvar::install
