// Environment variables on Linux: the C library's table, bytes as they are.
#include <cstdlib>

#include "platform/environment.hpp"

namespace lunvar::platform {

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace lunvar::platform
