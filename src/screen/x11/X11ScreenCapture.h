#pragma once

#include "ScreenGrabber.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Reads rectangles of an X server's root window at full size, through a shared-memory
// segment (MIT-SHM) when the server offers it and plain XGetImage requests otherwise.
// The display is opened on first use; the segment and its image are kept between
// captures and only re-created when the rectangle's size changes.
class X11ScreenCapture
{
public:
    struct Pixels
    {
        const std::uint8_t *data = nullptr; // null: nothing captured
        std::ptrdiff_t bytesPerLine = 0;
        int width = 0;
        int height = 0;
    };

    enum class Transfer {
        SharedMemoryIfOffered,
        PlainRequests, // what a server without MIT-SHM gets; chosen by tests and benchmarks
    };

    // An empty name means the DISPLAY environment variable.
    explicit X11ScreenCapture(std::string displayName = {},
                              Transfer transfer = Transfer::SharedMemoryIfOffered);
    ~X11ScreenCapture();
    X11ScreenCapture(const X11ScreenCapture &) = delete;
    X11ScreenCapture &operator=(const X11ScreenCapture &) = delete;

    // Pixels as blue, green, red and a byte the server leaves as it likes. Valid until the
    // next call. Fails for a rectangle outside the root window, a server that cannot be
    // reached, or a pixel layout other than 32-bit BGRX.
    Pixels capture(int x, int y, int width, int height);
    DesktopRect rootRect();
    // Whether captures go through MIT-SHM; false before the first capture.
    bool usesSharedMemory() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
