// Operating-system error texts in the one form the launcher shows: "{message} (os error {code})".
#pragma once

#include <string>
#include <system_error>

namespace lunvar::platform {

// The text for an OS error code (errno on POSIX, GetLastError() on Windows).
std::string os_error_text(int code);
// The text for the calling thread's last OS error.
std::string last_os_error_text();
// The text for a std::error_code from <filesystem> or similar.
std::string os_error_text(const std::error_code& ec);

}  // namespace lunvar::platform
