// The one argument decoder behind host commands and shell services.
#include "call_args.hpp"

#include <optional>

namespace lunvar {

namespace {

// Names the kind of a JSON value the way the argument errors describe it.
std::string describe_value(const Json& value) {
    // Scalars carry their value into the message, as in "integer `7`", while arrays and objects
    // are named by kind alone, which keeps a large argument out of the error.
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        default:
            // Strings land here and keep their JSON quotes, so the text 12 reads as string "12"
            // and can be told from the integer. The replace handler matters because a plain dump()
            // throws on bytes that are not UTF-8.
            return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

std::string_view default_expected(ArgKind kind) {
    switch (kind) {
        case ArgKind::integer:
            return "an integer";
        case ArgKind::paths:
            return "a sequence";
        default:
            return "a string";
    }
}

constexpr std::string_view kNulReason = "invalid value: a string holding a NUL character, expected a path or name";

// Why `value` does not fit `spec`, or nothing when it does.
std::optional<std::string> misfit(const Json& value, const ArgSpec& spec) {
    // The wording of the spec wins over that of the kind. For a sequence it describes the whole
    // argument; a wrong element is reported below as expecting "a string".
    const auto expected = spec.expected.empty() ? default_expected(spec.kind) : spec.expected;
    const auto wrong_type = [&](const Json& found, std::string_view wanted) {
        return "invalid type: " + describe_value(found) + ", expected " + std::string(wanted);
    };
    switch (spec.kind) {
        case ArgKind::text:
        case ArgKind::path:
            if (!value.is_string()) return wrong_type(value, expected);
            // The type check above has to come first, since get_ref throws when the value is not a
            // string.
            if (spec.kind == ArgKind::path && !is_usable_path_text(value.get_ref<const std::string&>())) {
                return std::string(kNulReason);
            }
            return std::nullopt;
        case ArgKind::integer:
            // Signed and unsigned integers both pass, but 3.0 is a floating point value and is
            // refused. Range is not checked, so -1 passes as well.
            if (!value.is_number_integer()) return wrong_type(value, expected);
            return std::nullopt;
        case ArgKind::paths:
            if (!value.is_array()) return wrong_type(value, expected);
            // An empty sequence passes. The first bad element decides the reason, and it is that
            // element, not the whole sequence, that the message describes.
            for (const auto& part : value) {
                if (!part.is_string()) return wrong_type(part, "a string");
                if (!is_usable_path_text(part.get_ref<const std::string&>())) return std::string(kNulReason);
            }
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Stops at the first spec that fails, so on success there is exactly one value for each spec, at
// the same index. Keys that no spec names are ignored.
std::expected<std::vector<Json>, std::string> decode_args(std::string_view command, const Call& call,
                                                          std::span<const ArgSpec> specs) {
    std::vector<Json> values;
    values.reserve(specs.size());
    for (const auto& spec : specs) {
        const std::string key(spec.key);
        const std::string name(command);
        auto fail = [&](const std::string& reason) {
            return std::unexpected("invalid args `" + key + "` for command `" + name + "`: " + reason);
        };
        // Tested inside the loop, so a raw bytes payload is an error only when at least one
        // argument is wanted; with no specs the call succeeds with an empty list.
        if (call.bytes_payload) {
            return fail("command " + name + " expected a value for key " + key +
                        " but the IPC call used a bytes payload");
        }
        const auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
        // A key that is present but null does not count as missing: it goes on to misfit and fails
        // there as "invalid type: null, expected a string".
        if (!call.args.is_object() || it == call.args.end()) {
            return fail("command " + name + " missing required key " + key);
        }
        if (auto reason = misfit(*it, spec)) return fail(*reason);
        values.push_back(*it);
    }
    return values;
}

// Asks for each key as ArgKind::text, so a string holding a NUL gets through here, unlike one
// decoded as a path.
std::expected<std::vector<std::string>, std::string> decode_string_args(std::string_view command, const Call& call,
                                                                        std::span<const std::string_view> keys) {
    std::vector<ArgSpec> specs;
    specs.reserve(keys.size());
    for (const auto key : keys) specs.push_back({key, ArgKind::text});
    auto values = decode_args(command, call, specs);
    if (!values) return std::unexpected(values.error());
    std::vector<std::string> texts;
    texts.reserve(values->size());
    // get_ref cannot throw here, because decode_args has already refused anything but strings. The
    // values are local to this function, so their texts can be moved out.
    for (auto& value : *values) texts.push_back(std::move(value.get_ref<std::string&>()));
    return texts;
}

std::span<const ServiceArgs> service_arguments() {
    using enum ArgKind;
    // Static, because callers receive a span over it. The order of specs within an entry is the
    // order of the decoded values, so swapping two specs moves the values to other positions.
    static const ServiceArgs kTable[] = {
        {"plugin:event|listen", {{"event", path}, {"handler", integer, "a callback id"}}},
        {"plugin:event|unlisten", {{"event", path}, {"eventId", integer, "a listener id"}}},
        {"plugin:event|emit", {{"event", path}}},
        {"plugin:event|emit_to", {{"event", path}}},
        {"plugin:path|resolve_directory", {{"directory", integer}}},
        {"plugin:path|join", {{"paths", paths}}},
        {"plugin:path|basename", {{"path", path}}},
        {"plugin:path|dirname", {{"path", path}}},
        {"plugin:path|extname", {{"path", path}}},
        {"plugin:path|is_absolute", {{"path", path}}},
        {"plugin:path|normalize", {{"path", path}}},
        {"plugin:path|resolve", {{"path", path}}},
        {"plugin:dialog|message", {{"message", text}}},
        {"plugin:opener|open_url", {{"url", path}}},
        {"plugin:updater|download_and_install", {{"rid", integer, "a resource id"}}},
    };
    return kTable;
}

// Looks the call up by its full name but reports errors under the part after the bar:
// "plugin:path|join" without its key fails as "invalid args `paths` for command `join`: command
// join missing required key paths".
std::expected<std::vector<Json>, std::string> decode_service_args(const Call& call) {
    const std::string_view name = call.name;
    const auto bar = name.find('|');
    const auto operation = bar == std::string_view::npos ? name : name.substr(bar + 1);
    for (const auto& entry : service_arguments()) {
        if (entry.name == name) return decode_args(operation, call, entry.specs);
    }
    // A name outside the table is no error here: its arguments are ignored and an empty list is
    // returned.
    return std::vector<Json>{};
}

}  // namespace lunvar
