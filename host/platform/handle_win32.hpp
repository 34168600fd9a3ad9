// The one owner of a Win32 handle inside the platform layer: closes it when dropped. Both the
// null handle and INVALID_HANDLE_VALUE count as none, since Win32 calls return either.
#pragma once

#include <windows.h>

#include <memory>

namespace lunvar::platform {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace lunvar::platform
