#include "KeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

bool KeepAlive::limitUnacknowledged(std::intptr_t socketDescriptor)
{
    // Linux takes the bound in milliseconds (TCP_USER_TIMEOUT, Linux 2.6.37 on); it also ends a
    // link whose keep-alive probe goes unanswered past it.
    const unsigned int ms = unacknowledgedSeconds * 1000;
    return setsockopt(static_cast<int>(socketDescriptor), IPPROTO_TCP, TCP_USER_TIMEOUT, &ms,
                      sizeof ms) == 0;
}
