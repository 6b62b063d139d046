#pragma once

#include "RowSpans.h"
#include "ScreenGrabber.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct _XDisplay Display;

// Reads rectangles of an X server's root window, at full size or picked down to a smaller size by
// the server, through shared-memory segments (MIT-SHM) when the server offers them and plain
// XGetImage requests otherwise, and tells
// whether the root window was drawn on since the last read (DAMAGE). The connection is this
// object's own, opened on first use; use it from one thread at a time. Each image slot keeps
// its segment between captures and only re-creates it when the rectangle's size changes.
class X11ScreenCapture
{
public:
    struct Pixels
    {
        // Writable: the slot belongs to the caller until its next capture, so the pointer can be
        // drawn in where the pixels lie.
        std::uint8_t *data = nullptr; // null: nothing captured
        std::ptrdiff_t bytesPerLine = 0;
        int width = 0;
        int height = 0;
    };

    enum class Transfer {
        SharedMemoryIfOffered,
        PlainRequests, // what a server without MIT-SHM gets; chosen by tests and benchmarks
    };

    static constexpr int slotCount = ScreenGrabber::bufferCount + 1;

    // Told, while a capture runs, that the top `rowsArrived` rows of `picture` (the whole
    // rectangle's image) are in place; the server is writing the rows below meanwhile.
    using RowsArrived = std::function<void(const Pixels &picture, int rowsArrived)>;

    // An empty name means the DISPLAY environment variable.
    explicit X11ScreenCapture(std::string displayName = {},
                              Transfer transfer = Transfer::SharedMemoryIfOffered);
    ~X11ScreenCapture();
    X11ScreenCapture(const X11ScreenCapture &) = delete;
    X11ScreenCapture &operator=(const X11ScreenCapture &) = delete;

    // Pixels as blue, green, red and a byte the server leaves as it likes, in image slot `slot`
    // (0 to slotCount - 1). Valid until the next capture into the same slot. Fails for a
    // rectangle outside the root window, a server that cannot be reached, or a pixel layout
    // other than 32-bit BGRX. `rowsArrived`, when given, hears of the rows as they arrive, the
    // last time with all of them, when all rows are read.
    // With `changedRows`, a slot that holds the last capture of the same rectangle is brought up
    // to date: only the rows drawn on since (as DAMAGE reports them) and those marked stale are
    // read again, and `changedRows` is set to them; otherwise to all rows.
    Pixels capture(int x, int y, int width, int height, int slot = 0,
                   const RowsArrived &rowsArrived = {}, RowSpans *changedRows = nullptr);
    // Rows [top, bottom) of the picture in `slot` (scaled or not) no longer show the screen (the
    // caller drew over them): the next capture that brings the slot up to date reads them again.
    void markStale(int slot, int top, int bottom);
    // The rectangle at (x, y) of sourceWidth x sourceHeight, scaled to width x height by the X
    // server itself (RENDER, nearest pixel), into slot `slot`: only the pixels kept cross over.
    // Fails where the server has no RENDER extension; capture() and a scaler then do instead.
    // With `changedRows`, a slot that holds the last such picture is brought up to date as
    // capture() does, and `changedRows` is set to the rows of the picture scaled again.
    Pixels captureNearest(int x, int y, int sourceWidth, int sourceHeight, int width, int height,
                          int slot, RowSpans *changedRows = nullptr);
    DesktopRect rootRect();
    // Whether captures go through MIT-SHM; false before the first capture.
    bool usesSharedMemory() const;
    // Whether anything was drawn on the root window or its children since the last capture
    // began. True before the first capture and whenever the server has no DAMAGE extension.
    bool damagedSinceLastCapture();
    // The same, for drawing that touches `area` of the root window only.
    bool damagedSinceLastCapture(const DesktopRect &area);
    // The connection, opened if need be; null when the server cannot be reached. Other readers of
    // the same server (the pointer) share it, on the same thread.
    Display *display();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
