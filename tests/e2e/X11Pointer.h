#pragma once

#include <QPoint>
#include <QSize>

typedef struct _XDisplay Display;

// The X pointer as any client of the display sees it, through a connection of its own.
class X11Pointer
{
public:
    // The display named by DISPLAY when displayName is null.
    explicit X11Pointer(const char *displayName = nullptr);
    ~X11Pointer();
    X11Pointer(const X11Pointer &) = delete;
    X11Pointer &operator=(const X11Pointer &) = delete;

    bool isOpen() const { return m_display != nullptr; }
    QSize screenSize() const;
    // The pointer's position on the root window (XQueryPointer), (-1, -1) when it cannot be read.
    QPoint position() const;
    void warp(QPoint to);

private:
    Display *m_display;
};
