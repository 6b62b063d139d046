#include "X11Pointer.h"

#include <X11/Xlib.h>

X11Pointer::X11Pointer(const char *displayName) : m_display(XOpenDisplay(displayName)) {}

X11Pointer::~X11Pointer()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QSize X11Pointer::screenSize() const
{
    if (!m_display)
        return {};
    const int screen = DefaultScreen(m_display);
    return {DisplayWidth(m_display, screen), DisplayHeight(m_display, screen)};
}

QPoint X11Pointer::position() const
{
    if (!m_display)
        return {-1, -1};
    Window root = 0;
    Window child = 0;
    int rootX = -1;
    int rootY = -1;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY,
                       &windowX, &windowY, &mask))
        return {-1, -1};
    return {rootX, rootY};
}

void X11Pointer::warp(QPoint to)
{
    if (!m_display)
        return;
    XWarpPointer(m_display, 0, DefaultRootWindow(m_display), 0, 0, 0, 0, to.x(), to.y());
    XSync(m_display, False);
}
