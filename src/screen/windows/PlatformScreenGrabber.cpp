#include "PlatformScreenGrabber.h"

#include "GdiScreenGrabber.h"

std::unique_ptr<ScreenGrabber> createPlatformScreenGrabber()
{
    return std::make_unique<GdiScreenGrabber>();
}
