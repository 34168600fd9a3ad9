// What lets a later download continue an unfinished ".part" instead of starting over: a small
// record beside it naming the transfer (address, expected digest, the server's validator and the
// whole length), and the reading of a server's answer to a request for the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace lunvar::install {

struct ResumeRecord {
    std::string url;
    std::string sha256;  // the expected digest as compared (lower-cased)
    // A strong ETag or a Last-Modified date, sent back in If-Range; empty in the record of a
    // verified file that could not be moved, which is never continued, only hashed again.
    std::string validator;
    std::uint64_t length = 0;

    bool operator==(const ResumeRecord&) const = default;
};

// The record's file text, and its reading; anything else than a record this code wrote reads as none.
[[nodiscard]] std::string resume_record_text(const ResumeRecord& record);
[[nodiscard]] std::optional<ResumeRecord> parse_resume_record(std::string_view text);

// The record for a full answer when the server can send the rest of it later: it announces byte
// ranges, a length and a validator that If-Range accepts (a strong ETag, else Last-Modified when
// the answer has no entity tag at all).
[[nodiscard]] std::optional<ResumeRecord> resumable_answer(const net::ResponseHead& head, std::string_view url,
                                                           std::string_view sha256);

// A Content-Range of the form "bytes FIRST-LAST/COMPLETE", or none.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t complete = 0;
};
[[nodiscard]] std::optional<ContentRange> parse_content_range(std::string_view text);

// Whether a 206 answer to "Range: bytes=OFFSET-" sends exactly the rest of the recorded file.
[[nodiscard]] bool continues_file(const net::ResponseHead& head, const ResumeRecord& record, std::uint64_t offset);

}  // namespace lunvar::install
