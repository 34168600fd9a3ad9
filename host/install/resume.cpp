/*
 * Decides whether an unfinished transfer can be continued, and carries what is needed for that
 * from one attempt to the next. resumable_answer draws a record from the head of a full answer,
 * resume_record_text and parse_resume_record turn it into JSON text and back, and continues_file
 * holds the head of a later partial answer against it. Nothing here does I/O or keeps state.
 * Whatever is missing or malformed ends in an empty optional or false, not in an error text.
 */
#include "install/resume.hpp"

#include <algorithm>
#include <charconv>

#include "json_input.hpp"
#include "text/text.hpp"

namespace lunvar::install {

namespace {

constexpr std::size_t kRecordBytes = 16 * 1024;

// Accepts digits alone, so a sign, a blank or the "*" that Content-Range may carry for an unknown
// length gives none. A number too big for 64 bits makes from_chars report an error and gives none
// as well, so callers never compute with a wrapped value.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Compares whole tokens, lower-cased and trimmed of blanks: "none, Bytes" matches at its second
// token, while "kilobytes" does not match.
bool lists_bytes(std::string_view accept_ranges) {
    const std::string lower = text::ascii_lower(accept_ranges);
    std::size_t start = 0;
    while (start <= lower.size()) {
        const auto comma = lower.find(',', start);
        // For the last token comma is npos, and substr cuts the oversized count at the end of the
        // text.
        std::string_view token = std::string_view(lower).substr(start, comma - start);
        while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
        while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
        if (token == "bytes") return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

// The size check keeps a lone quote from counting as both ends. A weak tag fails because it begins
// with W/ and not with a quote.
bool is_strong_etag(std::string_view tag) { return tag.size() >= 2 && tag.front() == '"' && tag.back() == '"'; }

}  // namespace

std::string resume_record_text(const ResumeRecord& record) {
    // parse_resume_record looks up these same four keys, so a key renamed on one side only makes
    // its records read as none.
    Json json = Json::object();
    json["url"] = record.url;
    json["sha256"] = record.sha256;
    json["validator"] = record.validator;
    json["length"] = record.length;
    return json.dump();
}

std::optional<ResumeRecord> parse_resume_record(std::string_view text) {
    auto json = parse_json_input(text, {.max_bytes = kRecordBytes});
    if (!json || !json->is_object()) return std::nullopt;
    // Returns a pointer into json, or null when the key is absent or not a string. The pointers
    // live only as long as json, so the final return copies the strings.
    const auto text_of = [&](const char* key) -> const std::string* {
        const auto it = json->find(key);
        return it != json->end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const auto length = json->find("length");
    const auto* url = text_of("url");
    const auto* sha = text_of("sha256");
    const auto* validator = text_of("validator");
    // A negative or fractional length is refused here, before the get below would convert it.
    if (!url || !sha || !validator || length == json->end() || !length->is_number_unsigned()) {
        return std::nullopt;
    }
    // The validator goes back out as a header line: nothing in it may end the line.
    if (std::any_of(validator->begin(), validator->end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return std::nullopt;
    }
    return ResumeRecord{*url, *sha, *validator, length->get<std::uint64_t>()};
}

std::optional<ResumeRecord> resumable_answer(const net::ResponseHead& head, std::string_view url,
                                             std::string_view sha256) {
    const auto* ranges = head.header("accept-ranges");
    // A 200 answer carries the file from its first byte, so its Content-Length is the whole length
    // that continues_file later compares with.
    if (head.status != 200 || !ranges || !lists_bytes(*ranges) || !head.content_length || *head.content_length == 0) {
        return std::nullopt;
    }
    // If-Range takes a strong ETag, or a date only from a server that gives no entity tag at all:
    // beside a weak tag a date is not a valid condition, so such a transfer starts over.
    std::string validator;
    if (const auto* etag = head.header("etag")) {
        if (!is_strong_etag(*etag)) return std::nullopt;
        validator = *etag;
    } else if (const auto* modified = head.header("last-modified"); modified && !modified->empty()) {
        validator = *modified;
    } else {
        return std::nullopt;
    }
    return ResumeRecord{std::string(url), std::string(sha256), std::move(validator), *head.content_length};
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
    if (!text.starts_with("bytes ")) return std::nullopt;
    text.remove_prefix(6);
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    // With the slash known to follow the dash, the subtraction below cannot wrap.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = decimal(text.substr(0, dash));
    const auto last = decimal(text.substr(dash + 1, slash - dash - 1));
    const auto complete = decimal(text.substr(slash + 1));
    // LAST is inclusive and must stay below COMPLETE: "bytes 400-999/1000" passes, "bytes
    // 400-1000/1000" does not.
    if (!first || !last || !complete || *first > *last || *last >= *complete) return std::nullopt;
    return ContentRange{*first, *last, *complete};
}

bool continues_file(const net::ResponseHead& head, const ResumeRecord& record, std::uint64_t offset) {
    if (head.status != 206) return false;
    const auto* text = head.header("content-range");
    if (!text) return false;
    const auto range = parse_content_range(*text);
    // For a record of 1000 bytes and offset 400 only 400-999/1000 will do; 400-799/1000 would
    // leave the file short. The addition cannot overflow, because last is already known to be
    // below complete.
    if (!range || range->first != offset || range->complete != record.length || range->last + 1 != range->complete) {
        return false;
    }
    // Content-Length counts the part, not the file: 600 in that example. An answer without one is
    // still accepted.
    if (head.content_length && *head.content_length != range->complete - range->first) return false;
    // If-Range already asks the server for this; a server that sends the rest of another
    // version of the file anyway is not believed.
    if (const auto* etag = head.header("etag"); etag && is_strong_etag(record.validator) && *etag != record.validator) {
        return false;
    }
    return true;
}

}  // namespace lunvar::install
