// Thread priority on Linux, where every thread has a nice value of its own.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/thread_priority.hpp"

namespace lunvar::platform {

void lower_current_thread_priority() {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

}  // namespace lunvar::platform
