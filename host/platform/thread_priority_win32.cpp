// Thread priority on Windows.
#include <windows.h>

#include "platform/thread_priority.hpp"

namespace lunvar::platform {

void lower_current_thread_priority() { (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace lunvar::platform
