// Bounded JSON reading: a SAX pass that builds the document while counting its depth.
#include "json_input.hpp"

namespace lunvar {
namespace {

// nlohmann's own DOM builder, stopped as soon as the nesting passes the bound. Building and
// parsing are iterative, so the bound is checked before any recursive walk of the result.
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    BoundedBuilder(Json& result, std::size_t max_depth) : Base(result, false), m_max_depth(max_depth) {}

    bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
    bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
    bool end_object() {
        --m_depth;
        return Base::end_object();
    }
    bool end_array() {
        --m_depth;
        return Base::end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
        // "[json.exception.parse_error.101] parse error at line 1, column 1: ..." without its tag.
        std::string what = ex.what();
        if (const auto tag_end = what.find("] "); what.starts_with("[json.exception") && tag_end != std::string::npos) {
            what.erase(0, tag_end + 2);
        }
        fault = std::move(what);
        return Base::parse_error(position, token, ex);
    }

    std::string fault;

private:
    bool enter() {
        if (++m_depth <= m_max_depth) return true;
        fault = "nesting deeper than " + std::to_string(m_max_depth) + " levels";
        return false;
    }

    std::size_t m_max_depth;
    std::size_t m_depth = 0;
};

}  // namespace

std::expected<Json, std::string> parse_json_input(std::string_view text, JsonBounds bounds) {
    if (text.size() > bounds.max_bytes) {
        return std::unexpected("document larger than " + std::to_string(bounds.max_bytes) + " bytes");
    }
    // The parser takes a NUL byte for the end of the input; JSON text never holds a raw one.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected("syntax error at byte " + std::to_string(nul + 1) + ": unexpected NUL byte");
    }
    Json result;
    BoundedBuilder builder(result, bounds.max_depth);
    // Strict: anything but whitespace after the value is a fault.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok || !builder.fault.empty() || builder.is_errored()) {
        return std::unexpected(builder.fault.empty() ? std::string("invalid JSON") : builder.fault);
    }
    return result;
}

}  // namespace lunvar
