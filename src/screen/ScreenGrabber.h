#pragma once

// Grabs a rectangle of the desktop, scaled to an output size, into 32-bit pixels
// (bytes blue, green, red, fourth byte; rows top to bottom). Free of Qt so that the
// Windows realisation compiles on its own with MinGW-w64.

#include <cstddef>
#include <cstdint>

struct GrabRequest
{
    int sourceX = 0; // physical pixels
    int sourceY = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    bool averaging = true; // false: pixel-dropping (nearest neighbour)
};

struct DesktopRect
{
    int x = 0; // physical pixels
    int y = 0;
    int width = 0;
    int height = 0;
};

class ScreenGrabber
{
public:
    virtual ~ScreenGrabber() = default;
    // Writes outputHeight rows of outputWidth pixels at `pixels`, `bytesPerLine` apart.
    // Returns false when nothing could be grabbed; the buffer is then unspecified.
    virtual bool grab(const GrabRequest &request, std::uint8_t *pixels,
                      std::ptrdiff_t bytesPerLine) = 0;
    // The whole desktop as the platform sees it, used when the toolkit knows no primary
    // screen. All zero when there is no desktop to grab.
    virtual DesktopRect desktopRect() = 0;
    // Whether the toolkit's primary screen says what to grab. A grabber that sees one picture
    // of its own (a screen-cast stream of the monitor the user chose) answers false, and
    // desktopRect() is then always the rectangle to grab.
    virtual bool followsPrimaryScreen() const { return true; }
};
