/*
 * Turns the installed version's two strings into the JSON text of version.json and back. Encoding
 * checks both for UTF-8, then builds the text by hand. Parsing streams the text through the JSON
 * library's event parser: CountingIterator feeds it characters and advances a shared counter, and
 * RecordReader takes the events, fills in the two fields and stops at the first fault, using that
 * counter for its position. Once the parser has finished, parse_version_record itself checks what
 * follows the object and whether a field is missing.
 */
#include "install/version_record.hpp"

#include <iterator>
#include <optional>

#include "json_input.hpp"
#include "text/text.hpp"

namespace lunvar::install {

namespace {

// Bytes from 0x20 up, other than the quote and the backslash, are copied unchanged, so multi-byte
// UTF-8 stays as it is; the caller must have checked the text beforehand.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative, pass the test for control
        // characters below and index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// An input iterator that counts how many characters the JSON reader has taken, so that faults
// found by the record rules can name a line and column like the reader's own faults do.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The count lives outside the iterator because the parser works on its own copies; `taken`
    // must outlive them all.
    CountingIterator(const char* at, std::size_t* taken) : m_at(at), m_taken(taken) {}
    reference operator*() const { return *m_at; }
    CountingIterator& operator++() {
        ++m_at;
        ++*m_taken;
        return *this;
    }
    CountingIterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }
    bool operator!=(const CountingIterator& other) const { return m_at != other.m_at; }

private:
    const char* m_at;
    std::size_t* m_taken;
};

std::string line_and_column(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Watches the reader's events for the record's two keys at the top level.
class RecordReader final : public nlohmann::json_sax<Json> {
public:
    RecordReader(std::string_view text, const std::size_t* taken) : m_text(text), m_taken(taken) {}

    std::optional<std::string> version;
    std::optional<std::string> hash;
    std::optional<std::string> fault;
    std::size_t end_of_object = 0;

    bool null() override { return value("null"); }
    bool boolean(bool b) override { return value(std::string("boolean `") + (b ? "true" : "false") + "`"); }
    bool number_integer(number_integer_t n) override { return value("integer `" + std::to_string(n) + "`"); }
    bool number_unsigned(number_unsigned_t n) override { return value("integer `" + std::to_string(n) + "`"); }
    bool number_float(number_float_t, const string_t& text) override { return value("floating point `" + text + "`"); }
    bool string(string_t& s) override {
        if (m_depth == 0) return stop("invalid type: string " + Json(s).dump() + ", expected an object");
        if (m_depth == 1 && m_slot != nullptr) *m_slot = s;
        m_slot = nullptr;
        return true;
    }
    bool binary(binary_t&) override { return value("bytes"); }
    bool start_object(std::size_t) override { return open("map"); }
    bool key(string_t& k) override {
        // Keys inside nested values do not count: in {"a":{"version":"1"}} the inner key arrives
        // at depth 2 and fills nothing.
        if (m_depth != 1) return true;
        m_slot = nullptr;
        if (k == "version" || k == "hash_sha256") {
            auto& slot = k == "version" ? version : hash;
            if (slot.has_value() || (k == "version" ? m_seen_version : m_seen_hash)) {
                return stop("duplicate field `" + k + "`");
            }
            (k == "version" ? m_seen_version : m_seen_hash) = true;
            m_slot = &slot;
        }
        return true;
    }
    bool end_object() override {
        // Saved now, while the count stands just past the closing brace: the strict parse reads on
        // after this event.
        if (--m_depth == 0) end_of_object = *m_taken;
        return true;
    }
    bool start_array(std::size_t) override { return open("sequence"); }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 1: ..." without its tag.
        std::string what = ex.what();
        if (const auto tag_end = what.find("] "); what.starts_with("[json.exception") && tag_end != std::string::npos) {
            what.erase(0, tag_end + 2);
        }
        fault = what;
        return false;
    }

private:
    // Returning false from an event makes the parser end at once, so the first fault is the one
    // reported.
    bool stop(const std::string& text) {
        fault = text + line_and_column(m_text, *m_taken);
        return false;
    }
    // Shared by the scalars other than strings: they fail as the document itself or as the value
    // of a recorded key, and pass anywhere else.
    bool value(const std::string& kind) {
        if (m_depth == 0) return stop("invalid type: " + kind + ", expected an object");
        if (m_depth == 1 && m_slot != nullptr) return stop("invalid type: " + kind + ", expected a string");
        return true;
    }
    // Objects and arrays both add to the depth, which is raised before the test: one at depth
    // kMaxJsonDepth still opens, the next one inside it fails.
    bool open(const std::string& kind) {
        if (m_depth == 0 && kind != "map") return stop("invalid type: " + kind + ", expected an object");
        if (m_depth == 1 && m_slot != nullptr) return stop("invalid type: " + kind + ", expected a string");
        // The same nesting bound as every other document read from outside.
        if (++m_depth > static_cast<int>(kMaxJsonDepth)) return stop("recursion limit exceeded");
        return true;
    }

    std::string_view m_text;
    const std::size_t* m_taken;
    // 0 outside the document's object, 1 among its own keys, more within nested values.
    int m_depth = 0;
    std::optional<std::string>* m_slot = nullptr;  // the record field the next top-level value fills
    bool m_seen_version = false;
    bool m_seen_hash = false;
};

}  // namespace

// The check comes first because append_json_string copies bytes without looking at their encoding.
std::expected<std::string, std::string> encode_version_record(const LocalVersionInfo& record) {
    if (!text::is_utf8(record.version) || !text::is_utf8(record.hash_sha256)) {
        return std::unexpected(std::string("invalid UTF-8 in a record field"));
    }
    std::string out = "{\n  \"version\": ";
    append_json_string(out, record.version);
    out += ",\n  \"hash_sha256\": ";
    append_json_string(out, record.hash_sha256);
    out += "\n}";
    return out;
}

std::expected<LocalVersionInfo, std::string> parse_version_record(std::string_view text) {
    if (text.size() > kMaxVersionRecordBytes) {
        return std::unexpected("document larger than " + std::to_string(kMaxVersionRecordBytes) + " bytes");
    }
    std::size_t taken = 0;
    RecordReader reader(text, &taken);
    const CountingIterator first(text.data(), &taken);
    const CountingIterator last(text.data() + text.size(), &taken);
    const bool ok = Json::sax_parse(first, last, &reader, nlohmann::detail::input_format_t::json, true);
    if (!ok || reader.fault) return std::unexpected(reader.fault.value_or("invalid JSON"));
    // The JSON reader takes a NUL byte for the end of the input: whatever follows the object must
    // still be whitespace and nothing else.
    const auto rest = text.find_first_not_of(" \t\n\r", reader.end_of_object);
    if (rest != std::string_view::npos) return std::unexpected("trailing characters" + line_and_column(text, rest + 1));
    const auto at_end = line_and_column(text, reader.end_of_object);
    if (!reader.version) return std::unexpected("missing field `version`" + at_end);
    if (!reader.hash) return std::unexpected("missing field `hash_sha256`" + at_end);
    return LocalVersionInfo{std::move(*reader.version), std::move(*reader.hash)};
}

// A braced list of pairs that each start with a string becomes a JSON object, not an array.
Json version_record_json(const LocalVersionInfo& record) {
    return Json{{"version", record.version}, {"hash_sha256", record.hash_sha256}};
}

}  // namespace lunvar::install
