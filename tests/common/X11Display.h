#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

typedef struct _XDisplay Display;

// An X display as any of its clients sees it, through a connection of its own: the pointer,
// the keys and buttons held down, and the top-level windows a user would see.
class X11Display
{
public:
    using WindowId = unsigned long;

    // The display named by DISPLAY when displayName is null.
    explicit X11Display(const char *displayName = nullptr);
    ~X11Display();
    X11Display(const X11Display &) = delete;
    X11Display &operator=(const X11Display &) = delete;

    bool isOpen() const { return m_display != nullptr; }
    QSize screenSize() const;

    // The pointer's position on the root window (XQueryPointer), (-1, -1) when it cannot be read.
    QPoint position() const;
    void warp(QPoint to);
    // Which of buttons 1 to 5 the server has down, as bits 1 << (button - 1).
    unsigned int buttonsDown() const;
    // How many keys the server has down (XQueryKeymap).
    int keysDown() const;

    // A viewable top-level window with this title, 0 when there is none.
    WindowId findMapped(const QString &title) const;
    // Waits, running the event loop, until such a window is viewable.
    bool waitForMapped(const QString &title, int timeoutMs = 15000) const;
    // What a window manager's close button sends.
    void requestClose(WindowId window) const;
    // Becomes the display's notification area (owns _NET_SYSTEM_TRAY_S0) for as long as this
    // connection lives, so programs started after it find one. Docked icons are not shown.
    bool claimNotificationArea();

private:
    Display *m_display;
    WindowId m_trayWindow = 0;
};
