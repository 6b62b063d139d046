#include "KeepAlive.h"

// winsock2.h must come first: mstcpip.h builds on its types.
#include <winsock2.h>

#include <mstcpip.h>

bool KeepAlive::shortenProbes(std::intptr_t socketDescriptor)
{
    // Windows takes the idle time and the interval; its probe count is fixed at 10.
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = idleSeconds * 1000;
    settings.keepaliveinterval = intervalSeconds * 1000;
    DWORD returned = 0;
    return WSAIoctl(static_cast<SOCKET>(socketDescriptor), SIO_KEEPALIVE_VALS, &settings,
                    sizeof settings, nullptr, 0, &returned, nullptr, nullptr) == 0;
}
