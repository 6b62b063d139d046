#include "PlatformDesktopBackend.h"

#include "PlatformInputSink.h"
#include "PlatformScreenGrabber.h"

PlatformDesktopBackend::PlatformDesktopBackend(QObject *parent)
    : DesktopBackend(parent), m_inputSink(createPlatformInputSink()),
      m_grabber(createPlatformScreenGrabber())
{}
