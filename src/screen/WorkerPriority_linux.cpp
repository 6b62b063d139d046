#include "WorkerPriority.h"

#include <sys/resource.h>
#include <unistd.h>

void lowerCurrentThreadPriority()
{
    // On Linux a nice value belongs to the thread, not to the whole process. Ten steps give the
    // thread about a tenth of the weight of a normal one while both want the processor, and all
    // of it while nothing else does.
    constexpr int workerNiceness = 10;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), current + workerNiceness);
}
