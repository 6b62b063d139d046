/*
 * Makes the input sink once, at construction, and a new screen grabber for each call that asks.
 */
#include "PlatformDesktopBackend.h"

#include "PlatformInputSink.h"
#include "PlatformScreenGrabber.h"

PlatformDesktopBackend::PlatformDesktopBackend(QObject *parent)
    : DesktopBackend(parent), m_inputSink(createPlatformInputSink())
{}

std::unique_ptr<ScreenGrabber> PlatformDesktopBackend::makeScreenGrabber()
{
    return createPlatformScreenGrabber();
}
