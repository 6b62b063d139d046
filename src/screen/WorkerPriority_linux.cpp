#include "WorkerPriority.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kernel's struct sched_attr in its first published size; the C library of older
// distributions has neither the structure nor a wrapper for the call.
struct SchedulingAttributes
{
    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t policy = SCHED_OTHER;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};
static_assert(sizeof(SchedulingAttributes) == 48);

} // namespace

void lowerCurrentThreadPriority()
{
    // On Linux a nice value belongs to the thread, not to the whole process. Ten steps give the
    // thread about a tenth of the weight of a normal one while both want the processor, and all
    // of it while nothing else does.
    constexpr int workerNiceness = 10;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    const int lowered = std::min(current + workerNiceness, 19);

    // A lower weight alone does not let a waking thread in: the EEVDF scheduler (Linux 6.6 and
    // later) lets whatever runs finish its time slice first, so a command line, and the X server
    // carrying its move out, waited up to a whole timer tick behind a frame's compression. A
    // waking thread whose slice is shorter than the running one's takes the processor at once
    // (Linux 6.12 and later), so the workers ask for a slice longer than any default one. Older
    // kernels ignore the slice; the nice value is all they need.
    // A policy the program was started with (batch, say) stays.
    constexpr std::uint64_t workerSliceNs = 20'000'000;
    const int policy = sched_getscheduler(0);
    SchedulingAttributes attributes;
    attributes.policy = static_cast<std::uint32_t>(policy);
    attributes.nice = lowered;
    attributes.runtime = workerSliceNs;
    const bool fair = policy == SCHED_OTHER || policy == SCHED_BATCH;
    if (!fair || syscall(SYS_sched_setattr, 0, &attributes, 0) != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), lowered);
}

void yieldProcessor()
{
    sched_yield();
}

std::chrono::nanoseconds threadProcessorTime()
{
    timespec time{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time) != 0)
        return std::chrono::nanoseconds(-1);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}
