// The bridge's reading of a page call: the permission lookup of its name and the decoding of its
// arguments, through the one decoder the bridge runs, for every host command and every shell
// service operation. Input: the call name, a line feed, then the arguments as the page would send
// them (text that is not JSON, or JSON beyond the message bounds, stands for a raw bytes payload).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge.hpp"
#include "check.hpp"
#include "commands.hpp"
#include "json_input.hpp"
#include "permissions.hpp"

using namespace lunvar;

namespace {

void check_failure(const std::string& error, std::string_view command) {
    FUZZ_CHECK(error.starts_with("invalid args `"));
    FUZZ_CHECK(error.find("` for command `" + std::string(command) + "`: ") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line_end = input.find('\n');
    const std::string_view name = input.substr(0, line_end);
    const std::string_view body = line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);

    // Only the service form can ever be granted, and only names of the granted table.
    const bool granted = permissions::is_granted(name);
    if (granted) {
        FUZZ_CHECK(name.starts_with("plugin:"));
        FUZZ_CHECK(std::ranges::binary_search(permissions::granted(), name.substr(7)));
    }
    const bool openable = permissions::is_openable_url(body);
    if (openable) FUZZ_CHECK(body.find(':') != std::string_view::npos);

    Call call;
    call.name = std::string(name);
    auto parsed = parse_json_input(body, {.max_bytes = kMaxBridgeMessageBytes});
    if (parsed) {
        call.args = std::move(*parsed);
    } else {
        call.bytes_payload = true;
    }

    for (const auto& command : host_commands()) {
        const auto decoded = decode_string_args(command.name, call, command.keys);
        if (decoded) {
            FUZZ_CHECK(decoded->size() == command.keys.size());
            FUZZ_CHECK(!call.bytes_payload || command.keys.empty());
            for (std::size_t i = 0; i < command.keys.size(); ++i) {
                FUZZ_CHECK(call.args.at(command.keys[i]).get_ref<const std::string&>() == (*decoded)[i]);
            }
        } else {
            check_failure(decoded.error(), command.name);
        }
    }

    // Every service operation's decoding, as if the call had named it.
    for (const auto& service : service_arguments()) {
        Call as_service = call;
        as_service.name = std::string(service.name);
        const auto operation = service.name.substr(service.name.find('|') + 1);
        const auto decoded = decode_service_args(as_service);
        if (!decoded) {
            check_failure(decoded.error(), operation);
            continue;
        }
        FUZZ_CHECK(decoded->size() == service.specs.size());
        for (std::size_t i = 0; i < service.specs.size(); ++i) {
            const auto& value = (*decoded)[i];
            switch (service.specs[i].kind) {
                case ArgKind::text:
                    FUZZ_CHECK(value.is_string());
                    break;
                case ArgKind::path:
                    FUZZ_CHECK(value.is_string() && is_usable_path_text(value.get_ref<const std::string&>()));
                    break;
                case ArgKind::integer:
                    FUZZ_CHECK(value.is_number_integer());
                    break;
                case ArgKind::paths:
                    FUZZ_CHECK(value.is_array());
                    for (const auto& part : value) {
                        FUZZ_CHECK(part.is_string() && is_usable_path_text(part.get_ref<const std::string&>()));
                    }
                    break;
            }
        }
    }
    return 0;
}
