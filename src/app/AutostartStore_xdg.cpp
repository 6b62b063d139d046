#include "XdgAutostartStore.h"

std::unique_ptr<AutostartStore> createPlatformAutostartStore()
{
    return std::make_unique<XdgAutostartStore>();
}
