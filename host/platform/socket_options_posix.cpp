/*
 * Sets the keep-alive probe count of one TCP socket through setsockopt, whose zero result becomes
 * true.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/socket_options.hpp"

namespace lunvar::platform {

bool set_tcp_keepalive_probes(std::uintptr_t socket, int probes) {
    return ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

}  // namespace lunvar::platform
