// Decoding a page call's arguments: one reader for the host commands and the shell services, so
// that every argument error reads alike and the fuzzer exercises exactly what the bridge runs.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context.hpp"

namespace lunvar {

struct Call {
    std::string name;
    Json args = Json::object();
    bool bytes_payload = false;  // the page sent raw bytes instead of a JSON object
};

enum class ArgKind {
    text,     // any string
    path,     // a string naming a file, a folder, an event or an address: no NUL inside
    integer,  // a JSON integer
    paths,    // a sequence of path strings
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    std::string_view expected = {};  // how the reason names the wanted value; empty: the kind's own words
};

// Decodes the arguments in the given order; the first fault fails the call with
// "invalid args `{key}` for command `{command}`: {reason}". The values are returned in order.
[[nodiscard]] std::expected<std::vector<Json>, std::string> decode_args(std::string_view command, const Call& call,
                                                                        std::span<const ArgSpec> specs);

// The host commands' form: every argument a string (the commands check their own contents).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> decode_string_args(
    std::string_view command, const Call& call, std::span<const std::string_view> keys);

// The arguments each shell service operation takes, by its full call name.
struct ServiceArgs {
    std::string_view name;  // "plugin:{service}|{operation}"
    std::vector<ArgSpec> specs;
};
[[nodiscard]] std::span<const ServiceArgs> service_arguments();

// Decodes a service call by the table above; an operation not in it takes no arguments. The
// reasons name the operation alone, as the shell's own services do.
[[nodiscard]] std::expected<std::vector<Json>, std::string> decode_service_args(const Call& call);

// Whether a text could be a path or a name at all: no real one holds a NUL.
[[nodiscard]] inline bool is_usable_path_text(std::string_view text) {
    return text.find('\0') == std::string_view::npos;
}

}  // namespace lunvar
