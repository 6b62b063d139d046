#include "KeepAlive.h"

// winsock2.h must come first: mstcpip.h builds on its types.
#include <winsock2.h>

#include <mstcpip.h>

namespace {
// Socket options of the Windows SDK's ws2ipdef.h that MinGW-w64's headers lack.
constexpr int maxRetransmitTimeOption = 5; // TCP_MAXRT, in seconds
constexpr int keepAliveCountOption = 16;   // TCP_KEEPCNT, Windows 10 1703 on
} // namespace

bool KeepAlive::shortenProbes(std::intptr_t socketDescriptor)
{
    const auto socket = static_cast<SOCKET>(socketDescriptor);
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = idleSeconds * 1000;
    settings.keepaliveinterval = intervalSeconds * 1000;
    DWORD returned = 0;
    const bool set = WSAIoctl(socket, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0,
                              &returned, nullptr, nullptr) == 0;
    // Older Windows fixes the probe count at 10 (a dead idle peer is found after 30 s).
    const DWORD count = probeCount;
    setsockopt(socket, IPPROTO_TCP, keepAliveCountOption, reinterpret_cast<const char *>(&count),
               sizeof count);
    return set;
}

bool KeepAlive::limitUnacknowledged(std::intptr_t socketDescriptor, int seconds)
{
    // How long Windows retransmits before it gives the connection up; the program cannot read
    // the last acknowledgement there.
    const DWORD bound = DWORD(seconds);
    return setsockopt(static_cast<SOCKET>(socketDescriptor), IPPROTO_TCP, maxRetransmitTimeOption,
                      reinterpret_cast<const char *>(&bound), sizeof bound) == 0;
}
