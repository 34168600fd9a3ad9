#include "platform/exec_mode.hpp"

namespace lunvar::platform {

// Windows decides by the file's extension; there is no bit to set.
std::expected<void, std::string> make_executable(const std::filesystem::path&) { return {}; }

}  // namespace lunvar::platform
