// Thread priority on Windows.
#include <windows.h>

#include "platform/thread_priority.hpp"

namespace lunvar::platform {

void lower_current_thread_priority() { (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

bool current_thread_gives_way() {
    const int priority = ::GetThreadPriority(::GetCurrentThread());
    // THREAD_PRIORITY_BELOW_NORMAL is -1 and normal is 0, so a lowered thread answers true; a
    // failed query counts as not having given way.
    return priority != THREAD_PRIORITY_ERROR_RETURN && priority < THREAD_PRIORITY_NORMAL;
}

}  // namespace lunvar::platform
