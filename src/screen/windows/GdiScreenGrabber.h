#pragma once

#include "ScreenGrabber.h"

// The Windows grab: one StretchBlt from the desktop's device context into a bitmap of the
// output size (halftone when averaging, colour-on-colour otherwise), read back top-down
// with GetDIBits straight into the caller's buffer. The buffer's rows must be exactly
// outputWidth * 4 bytes apart, as a device-independent bitmap's are.
class GdiScreenGrabber : public ScreenGrabber
{
public:
    bool grab(const GrabRequest &request, std::uint8_t *pixels,
              std::ptrdiff_t bytesPerLine) override;
    DesktopRect desktopRect() override;
};
