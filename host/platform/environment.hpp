// The process's environment variables, read as UTF-8.
#pragma once

#include <optional>
#include <string>

namespace lunvar::platform {

// The value of an environment variable, or nothing when it is not set.
[[nodiscard]] std::optional<std::string> environment_text(const char* name);

}  // namespace lunvar::platform
