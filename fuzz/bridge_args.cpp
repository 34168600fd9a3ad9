// The bridge's reading of a page call: the permission lookup of its name and the decoding of its
// arguments for every host command. Input: the call name, a line feed, then the arguments as the
// page would send them (text that is not JSON stands for a raw bytes payload).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge.hpp"
#include "check.hpp"
#include "commands.hpp"
#include "permissions.hpp"

using namespace lunvar;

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
    call.args = Json::parse(body, nullptr, false);
    if (call.args.is_discarded()) {
        call.args = Json::object();
        call.bytes_payload = true;
    }

    for (const auto& command : host_commands()) {
        for (std::size_t n = 0; n <= command.keys.size(); ++n) {
            // Every prefix of the key list, as commands with fewer arguments would ask.
            std::vector<std::string_view> keys(command.keys.begin(), command.keys.begin() + n);
            std::expected<std::vector<std::string>, std::string> decoded = std::vector<std::string>{};
            for (const auto key : keys) {
                auto one = decode_string_args(command.name, call, {key});
                if (!one) {
                    decoded = std::unexpected(one.error());
                    break;
                }
                decoded->push_back(one->front());
            }
            if (decoded) {
                FUZZ_CHECK(decoded->size() == keys.size());
                FUZZ_CHECK(!call.bytes_payload || keys.empty());
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    FUZZ_CHECK(call.args.at(keys[i]).get_ref<const std::string&>() == (*decoded)[i]);
                }
            } else {
                const std::string expected_start = "invalid args `";
                FUZZ_CHECK(decoded.error().starts_with(expected_start));
                FUZZ_CHECK(decoded.error().find("` for command `" + std::string(command.name) + "`: ") !=
                           std::string::npos);
            }
        }
    }
    return 0;
}
