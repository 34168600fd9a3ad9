// Socket options that libcurl cannot set itself on every version we build with.
#pragma once

#include <cstdint>

namespace lunvar::platform {

// Sets how many unanswered TCP keep-alive probes end the connection. Best effort: returns
// false when the system refuses (the connection then keeps the system's default count).
bool set_tcp_keepalive_probes(std::uintptr_t socket, int probes);

}  // namespace lunvar::platform
