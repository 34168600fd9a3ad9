// Windows: the process's explicit AppUserModelID (shell32).
#include <windows.h>
// windows.h first: the shell headers build on its types.
#include <shobjidl.h>

#include "platform/app_identity.hpp"
#include "platform/os_error.hpp"
#include "platform/utf16_win32.hpp"

namespace lunvar::platform {

std::expected<void, std::string> set_app_user_model_id(std::string_view id) {
    const HRESULT result = ::SetCurrentProcessExplicitAppUserModelID(widen(id).c_str());
    if (FAILED(result)) return std::unexpected(os_error_text(static_cast<int>(HRESULT_CODE(result))));
    return {};
}

std::string app_user_model_id() {
    PWSTR id = nullptr;
    if (FAILED(::GetCurrentProcessExplicitAppUserModelID(&id)) || id == nullptr) return {};
    std::string out = narrow(id);
    ::CoTaskMemFree(id);
    return out;
}

}  // namespace lunvar::platform
