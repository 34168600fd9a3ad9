// The shell's reading of a page message: the secret and call id first, then the bounded JSON of
// the call. Whatever the text, it is either dropped or read with the id it began with, and an
// unreadable call always comes with a text.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "shell/core.hpp"

using namespace lunvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Half the inputs get the real head, so the fuzzer spends its time past the secret check.
    const std::string text = (size > 0 && data[0] % 2 == 0)
                                 ? "{\"secret\":\"" + std::string(kSecret) + "\",\"id\":" + std::string(input.substr(1))
                                 : std::string(input);
    const auto message = shell::read_page_message(text, kSecret);
    if (!message) return 0;
    FUZZ_CHECK(text.starts_with("{\"secret\":\"" + std::string(kSecret) + "\",\"id\":"));
    FUZZ_CHECK(message->id > 0);
    FUZZ_CHECK(text.find(std::to_string(message->id)) != std::string::npos);
    if (!message->call) FUZZ_CHECK(message->call.error().starts_with("invalid message: "));
    return 0;
}
