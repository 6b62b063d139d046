#include "RegistryAutostartStore.h"

std::unique_ptr<AutostartStore> createPlatformAutostartStore()
{
    return std::make_unique<RegistryAutostartStore>();
}
