#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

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
    // Gives the root window a solid square cursor of `size` pixels in `colour`, with its hot spot
    // at `hotSpot` inside it; it stays while this connection is open.
    bool setRootCursor(int size, QColor colour, QPoint hotSpot);
    // Maps a plain window of one colour (0xRRGGBB) at `geometry`, left alone by any window
    // manager; it stays while this connection is open.
    bool mapSolidWindow(QRect geometry, unsigned long rgb);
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
    // The window's place on the root window, empty when it cannot be read.
    QRect geometry(WindowId window) const;
    // Moves a top-level window, as a user dragging it would (no window manager needed).
    void move(WindowId window, QPoint to) const;
    // What the screen shows in `area`, as Format_RGB32; null when it cannot be read.
    QImage grab(QRect area) const;
    // The window that has the keyboard focus (XGetInputFocus).
    WindowId focus() const;
    // Moves the pointer there and clicks the button (1 left, 3 right), as a user does.
    void click(QPoint at, unsigned int button = 1) const;
    // Presses and releases each key in turn, wherever the focus is, as typing does.
    bool typeKeys(const QStringList &keysyms) const;
    // Gives the window the keyboard focus and presses the keys, named as X keysyms ("Alt_L",
    // "a"), together: the first ones held while the last is pressed, as a user does.
    bool pressKeys(WindowId window, const QStringList &keysyms) const;
    // Becomes the display's notification area (owns _NET_SYSTEM_TRAY_S0) for as long as this
    // connection lives, so programs started after it find one. Docked icons are not shown.
    bool claimNotificationArea();

private:
    Display *m_display;
    WindowId m_trayWindow = 0;
};
