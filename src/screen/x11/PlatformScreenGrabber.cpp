#include "PlatformScreenGrabber.h"

#include "X11ScreenGrabber.h"

std::unique_ptr<ScreenGrabber> createPlatformScreenGrabber()
{
    return std::make_unique<X11ScreenGrabber>();
}
