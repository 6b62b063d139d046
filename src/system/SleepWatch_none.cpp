#include "SleepWatch.h"

std::unique_ptr<SleepWatch> createPlatformSleepWatch()
{
    return std::make_unique<SleepWatch>();
}
