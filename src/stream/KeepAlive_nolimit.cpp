#include "KeepAlive.h"

// Linux has TCP_USER_TIMEOUT, but from Linux 5.11 on it also ends a connection whose peer keeps
// its window closed for that long: a phone that only pauses its reading, whose system still
// answers every probe. The program bounds what stays unacknowledged itself instead, from the
// system's record of the last acknowledgement.
bool KeepAlive::limitUnacknowledged(std::intptr_t, int)
{
    return false;
}
