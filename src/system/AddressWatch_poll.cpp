#include "PollingAddressWatch.h"

std::unique_ptr<AddressWatch> createPlatformAddressWatch()
{
    return std::make_unique<PollingAddressWatch>();
}
