#include "WorkerPriority.h"

void lowerCurrentThreadPriority() {}

void yieldProcessor() {}

std::chrono::nanoseconds threadProcessorTime()
{
    return std::chrono::nanoseconds(-1);
}
