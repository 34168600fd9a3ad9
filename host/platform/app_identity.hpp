// The identity by which the desktop's taskbar groups the launcher's windows with its pins.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lunvar::platform {

// Sets this process's AppUserModelID (Windows), before its first window: the taskbar then takes
// the window and every pin or shortcut that carries the same identifier as one entry, wherever
// the program file lies, so a release started from its own folder joins the pin made on the
// stable starter. Elsewhere nothing. Fails with the OS error text.
[[nodiscard]] std::expected<void, std::string> set_app_user_model_id(std::string_view id);

// The AppUserModelID this process set on itself, or empty when it set none (Windows); empty
// elsewhere.
[[nodiscard]] std::string app_user_model_id();

}  // namespace lunvar::platform
