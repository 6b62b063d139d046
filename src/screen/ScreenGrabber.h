#pragma once

// Grabs a rectangle of the desktop, scaled to an output size, into 32-bit pixels
// (bytes blue, green, red, fourth byte; rows top to bottom). Free of Qt so that the
// Windows realisation compiles on its own with MinGW-w64.

#include "DesktopGeometry.h"
#include "MonitorList.h"

#include <cstddef>
#include <cstdint>
#include <functional>

struct GrabRequest
{
    int sourceX = 0; // physical pixels
    int sourceY = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    bool averaging = true; // false: pixel-dropping (nearest neighbour)
    // The pointer's current image drawn in at its position, scaled with the picture: neither
    // MIT-SHM nor GDI capture shows it, and a phone aiming at the screen needs to see it.
    bool drawPointer = true;
    // Which of the grabber's buffers the picture goes to, 0 to bufferCount - 1. A picture in one
    // buffer can be encoded on one thread while the next is grabbed into the other on another.
    int buffer = 0;
    // The grabber may bring the buffer's last picture of the same request up to date, reading
    // only what changed since, where it can tell what did; false: everything is read anew.
    bool onlyChanges = false;

    // Whether `other` asks for the same picture: the same rectangle, output size and scaling.
    bool sameShapeAs(const GrabRequest &other) const
    {
        return sourceX == other.sourceX && sourceY == other.sourceY &&
               sourceWidth == other.sourceWidth && sourceHeight == other.sourceHeight &&
               outputWidth == other.outputWidth && outputHeight == other.outputHeight &&
               averaging == other.averaging;
    }
};

// Pixels owned by someone else: rows of `width` 32-bit pixels, `bytesPerLine` apart.
struct ScreenPixels
{
    const std::uint8_t *data = nullptr; // null: no picture
    std::ptrdiff_t bytesPerLine = 0;
    int width = 0;
    int height = 0;

    bool isNull() const { return data == nullptr; }
};

class ScreenGrabber
{
public:
    static constexpr int bufferCount = 2;

    virtual ~ScreenGrabber() = default;
    // Grabs into the grabber's own buffer `request.buffer` and returns a view of it:
    // outputHeight rows of outputWidth pixels. Where no scaling is needed the view may be the
    // capture itself, so nothing is copied. The view stays valid until the next grab into the
    // same buffer or the grabber's end. A null view when nothing could be grabbed.
    // A grabber is used from one thread at a time; the views may be read from another. Until
    // then the caller may also write the view's pixels (to blacken what no monitor shows).
    virtual ScreenPixels grab(const GrabRequest &request) = 0;
    // The whole desktop as the platform sees it, used when the toolkit knows no primary
    // screen. All zero when there is no desktop to grab.
    virtual DesktopRect desktopRect() = 0;
    // Whether what a grab would show (the pointer included) may differ from what the last grab
    // showed. A grabber that cannot tell says true; a tick that gets false may skip its frame.
    virtual bool changedSinceLastGrab() { return true; }
    // Where the grabber hears of each new picture (a screen-cast stream delivers them one by
    // one), it calls `notice` after each, on a thread of its own, for as long as the grabber
    // lives, and answers true: a grab after a notice shows that picture or a newer one. False
    // where pictures can only be looked for (a desktop read on request), and `notice` is never
    // called. `notice` must be quick and thread-safe; asked once, before the first grab.
    virtual bool noticeNewPictures(std::function<void()> notice)
    {
        (void)notice;
        return false;
    }
    // Whether the toolkit's primary screen says what to grab. A grabber that sees one picture
    // of its own (a screen-cast stream of the monitor the user chose) answers false, and
    // desktopRect() is then always the rectangle to grab.
    virtual bool followsPrimaryScreen() const { return true; }
    // The desktop's monitors as this grabber's platform connection sees them, used on the grab
    // thread so that the rectangle chosen and the grab that follows read the same layout. Null
    // where the grabber knows no monitors.
    virtual MonitorList *monitorList() { return nullptr; }
};
