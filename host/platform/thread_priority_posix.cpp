// Thread priority on Linux, where every thread has a nice value of its own.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/thread_priority.hpp"

namespace lunvar::platform {

void lower_current_thread_priority() {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

bool current_thread_gives_way() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    return errno == 0 && nice > 0;
}

}  // namespace lunvar::platform
