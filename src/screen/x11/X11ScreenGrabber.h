#pragma once

#include "ScreenGrabber.h"
#include "X11ScreenCapture.h"

#include <string>

// The X11 grab: the source rectangle read at full size through MIT-SHM, then scaled by
// libyuv straight into the caller's buffer.
class X11ScreenGrabber : public ScreenGrabber
{
public:
    // An empty name means the DISPLAY environment variable.
    explicit X11ScreenGrabber(
        std::string displayName = {},
        X11ScreenCapture::Transfer transfer = X11ScreenCapture::Transfer::SharedMemoryIfOffered);
    bool grab(const GrabRequest &request, std::uint8_t *pixels,
              std::ptrdiff_t bytesPerLine) override;
    DesktopRect desktopRect() override;
    bool usesSharedMemory() const { return m_capture.usesSharedMemory(); }

private:
    X11ScreenCapture m_capture;
};
