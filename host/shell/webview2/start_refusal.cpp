// The dialog of a start that gave up waiting for another launcher of the same data folder.
#include <windows.h>

#include <string>

#include "config.hpp"
#include "platform/utf16_win32.hpp"
#include "shell/instance.hpp"

namespace lunvar::shell::instance {

void show_start_refusal(std::string_view text) {
    std::string message(text);
    if (!message.empty() && message[0] >= 'a' && message[0] <= 'z') message[0] = static_cast<char>(message[0] - 32);
    ::MessageBoxW(nullptr, platform::widen(message).c_str(), platform::widen(config::kWindow.title).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace lunvar::shell::instance
