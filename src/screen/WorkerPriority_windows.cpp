#include "WorkerPriority.h"

#include <windows.h>

void lowerCurrentThreadPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

void yieldProcessor()
{
    SwitchToThread();
}

std::chrono::nanoseconds threadProcessorTime()
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return std::chrono::nanoseconds(-1);
    const auto ticks = [](const FILETIME &time) {
        return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // FILETIME counts 100 ns.
    return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
}
