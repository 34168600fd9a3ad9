// Linux: the desktop groups windows by the program's name and desktop file, which the GTK shell
// sets; there is no per-process identifier to set here.
#include "platform/app_identity.hpp"

namespace lunvar::platform {

std::expected<void, std::string> set_app_user_model_id(std::string_view) { return {}; }

std::string app_user_model_id() { return {}; }

}  // namespace lunvar::platform
