// UTF-8 inside the launcher, UTF-16 at every Win32 and WebView2 call.
#pragma once

#include "platform/utf16_win32.hpp"

namespace lunvar::shell {

using platform::narrow;
using platform::widen;

}  // namespace lunvar::shell
