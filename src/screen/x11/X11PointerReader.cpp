#include "X11PointerReader.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

bool X11PointerReader::usable(Display *display)
{
    if (display != m_checked) {
        m_checked = display;
        int eventBase = 0;
        int errorBase = 0;
        int major = 2;
        int minor = 0;
        // The version must be asked before the first request of the extension.
        m_available = display && XFixesQueryExtension(display, &eventBase, &errorBase) &&
                      XFixesQueryVersion(display, &major, &minor);
        m_havePicture = false;
        if (m_available) {
            m_cursorEvent = eventBase + XFixesCursorNotify;
            XFixesSelectCursorInput(display, DefaultRootWindow(display),
                                    XFixesDisplayCursorNotifyMask);
        }
    }
    return m_available;
}

bool X11PointerReader::read(Display *display)
{
    if (!usable(display))
        return false;
    // Change notices up to here are answered by this read.
    XEvent event;
    while (XCheckTypedEvent(display, m_cursorEvent, &event)) {
    }
    m_cursorChanged = false;
    XFixesCursorImage *cursor = XFixesGetCursorImage(display);
    if (!cursor)
        return false;
    m_state = {cursor->x, cursor->y, cursor->cursor_serial};
    if (!m_havePicture || m_picture.width != cursor->width || m_picture.height != cursor->height ||
        m_state.serial != m_pictureSerial) {
        m_picture.width = cursor->width;
        m_picture.height = cursor->height;
        m_picture.hotX = cursor->xhot;
        m_picture.hotY = cursor->yhot;
        m_picture.pixels.resize(std::size_t(cursor->width) * std::size_t(cursor->height));
        // Xlib hands each premultiplied ARGB pixel out in a long of its own.
        for (std::size_t i = 0; i < m_picture.pixels.size(); ++i)
            m_picture.pixels[i] = static_cast<std::uint32_t>(cursor->pixels[i]);
        m_pictureSerial = m_state.serial;
        m_havePicture = true;
    }
    XFree(cursor);
    return true;
}

bool X11PointerReader::changedSinceRead(Display *display)
{
    if (!m_havePicture || !usable(display))
        return true;
    XEvent event;
    while (XCheckTypedEvent(display, m_cursorEvent, &event))
        m_cursorChanged = true;
    if (m_cursorChanged)
        return true;
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX,
                       &windowY, &mask))
        return true;
    return x != m_state.x || y != m_state.y;
}
