#pragma once

#include "PointerOverlay.h"

typedef struct _XDisplay Display;

// The pointer as an X server shows it: its position and its current cursor image (XFixes),
// read over a connection someone else owns, on that connection's thread.
class X11PointerReader
{
public:
    struct State
    {
        int x = 0;
        int y = 0;
        unsigned long serial = 0; // changes whenever the cursor's image does
    };

    // Reads the pointer's position and image; false when the server has no XFixes or cannot be
    // read. The image is only converted again when the cursor changed.
    bool read(Display *display);
    const State &state() const { return m_state; }
    const PointerPicture &picture() const { return m_picture; }
    // Whether the pointer moved or its cursor changed since the last read: one small request
    // for the position, and the cursor's change notices, without fetching any image. True when
    // it cannot tell.
    bool changedSinceRead(Display *display);

private:
    bool usable(Display *display);

    Display *m_checked = nullptr;
    bool m_available = false;
    int m_cursorEvent = 0;
    // A change notice seen since the last read; kept until the next read answers it.
    bool m_cursorChanged = false;
    State m_state;
    PointerPicture m_picture;
    bool m_havePicture = false;
    unsigned long m_pictureSerial = 0;
};
