/*
 * Sets a socket's TCP keep-alive probe count through Winsock, turning setsockopt's zero result
 * into true.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket_options.hpp"

#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16  // ws2ipdef.h, Windows 10 1703 and later
#endif

namespace lunvar::platform {

bool set_tcp_keepalive_probes(std::uintptr_t socket, int probes) {
    // Winsock takes option values through a char pointer, so the count needs an addressable DWORD.
    const DWORD value = static_cast<DWORD>(probes);
    return ::setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&value),
                        sizeof value) == 0;
}

}  // namespace lunvar::platform
