#include "KeepAlive.h"

// Where the system has no bound on unacknowledged bytes, keep-alive alone finds a dead peer,
// once nothing waits for its acknowledgement.
bool KeepAlive::limitUnacknowledged(std::intptr_t)
{
    return false;
}
