#include "X11Display.h"

#include <QDeadlineTimer>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <bitset>
#include <vector>

X11Display::X11Display(const char *displayName) : m_display(XOpenDisplay(displayName)) {}

X11Display::~X11Display()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QSize X11Display::screenSize() const
{
    if (!m_display)
        return {};
    // Taken from what Xlib stored about the screen, with no round trip to the server.
    const int screen = DefaultScreen(m_display);
    return {DisplayWidth(m_display, screen), DisplayHeight(m_display, screen)};
}

QPoint X11Display::position() const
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
    // False means the pointer is on another screen than this root window, so the coordinates would
    // belong to a different root.
    if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY,
                       &windowX, &windowY, &mask))
        return {-1, -1};
    return {rootX, rootY};
}

void X11Display::warp(QPoint to)
{
    if (!m_display)
        return;
    // With no source window the move is unconditional; naming the root as destination makes the
    // coordinates absolute instead of relative to the pointer.
    XWarpPointer(m_display, 0, DefaultRootWindow(m_display), 0, 0, 0, 0, to.x(), to.y());
    XSync(m_display, False);
}

bool X11Display::setRootCursor(int size, QColor colour, QPoint hotSpot)
{
    if (!m_display || size <= 0)
        return false;
    const Window root = DefaultRootWindow(m_display);
    // A depth-1 pixmap all ones serves as both the shape and the mask: every pixel in colour.
    const Pixmap shape =
        XCreatePixmap(m_display, root, static_cast<unsigned>(size), static_cast<unsigned>(size), 1);
    const GC gc = XCreateGC(m_display, shape, 0, nullptr);
    XSetForeground(m_display, gc, 1);
    XFillRectangle(m_display, shape, gc, 0, 0, static_cast<unsigned>(size),
                   static_cast<unsigned>(size));
    XFreeGC(m_display, gc);
    XColor foreground{};
    // X colour channels have 16 bits. Multiplying by 257 repeats the byte, so 255 becomes 65535
    // and 128 (0x80) becomes 0x8080.
    foreground.red = static_cast<unsigned short>(colour.red() * 257);
    foreground.green = static_cast<unsigned short>(colour.green() * 257);
    foreground.blue = static_cast<unsigned short>(colour.blue() * 257);
    foreground.flags = DoRed | DoGreen | DoBlue;
    XColor background = foreground;
    // The hot spot must lie within the size x size shape, or the server answers with a BadMatch
    // error.
    const Cursor cursor =
        XCreatePixmapCursor(m_display, shape, shape, &foreground, &background,
                            static_cast<unsigned>(hotSpot.x()), static_cast<unsigned>(hotSpot.y()));
    // The pixmap may go as soon as the cursor has been made from it; freeing it before the check
    // covers both outcomes.
    XFreePixmap(m_display, shape);
    if (!cursor)
        return false;
    XDefineCursor(m_display, root, cursor);
    XFreeCursor(m_display, cursor); // the root window keeps it
    XSync(m_display, False);
    return true;
}

bool X11Display::mapSolidWindow(QRect geometry, unsigned long rgb)
{
    if (!m_display || geometry.isEmpty())
        return false;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = rgb; // a 24-bit TrueColor visual takes the colour as it is
    attributes.override_redirect = True;
    const Window window = XCreateWindow(
        m_display, DefaultRootWindow(m_display), geometry.x(), geometry.y(),
        static_cast<unsigned>(geometry.width()), static_cast<unsigned>(geometry.height()), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(m_display, window);
    XSync(m_display, False);
    return window != 0;
}

unsigned int X11Display::buttonsDown() const
{
    if (!m_display)
        return 0;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &windowX,
                  &windowY, &mask);
    const unsigned int buttons[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask,
                                    Button5Mask};
    // Moves the server's button masks down to bits 0 to 4: with buttons 1 and 3 held the result is
    // 1 | 4 = 5.
    unsigned int down = 0;
    for (unsigned int i = 0; i < 5; ++i) {
        if (mask & buttons[i])
            down |= 1u << i;
    }
    return down;
}

int X11Display::keysDown() const
{
    if (!m_display)
        return 0;
    // One bit for each of the 256 possible keycodes, so the number of set bits is the number of
    // keys held.
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    int down = 0;
    for (const char byte : keys)
        down += static_cast<int>(std::bitset<8>(static_cast<unsigned char>(byte)).count());
    return down;
}

X11Display::WindowId X11Display::findMapped(const QString &title) const
{
    if (!m_display)
        return 0;
    Window root = DefaultRootWindow(m_display);
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    // Lists direct children of the root only, from the bottom of the stack to the top. A window
    // that a manager has put inside a frame is not among them, and of two windows with the same
    // title the lower one is found.
    if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        char *name = nullptr;
        // XFetchName reads the WM_NAME property into memory the caller must free, whether or not
        // the title matches.
        if (XFetchName(m_display, children[i], &name) && name) {
            if (QString::fromUtf8(name) == title)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

bool X11Display::waitForMapped(const QString &title, int timeoutMs) const
{
    // The deadline is tested before each look: a timeout of 0 returns false without looking, and
    // -1 waits without limit. Without a connection findMapped() keeps returning 0, so the full
    // timeout passes.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (findMapped(title))
            return true;
        QTest::qWait(50);
    }
    return false;
}

bool X11Display::pressKeys(WindowId window, const QStringList &keysyms) const
{
    if (!m_display || keysyms.isEmpty())
        return false;
    // Every name is resolved before the first event is sent, so an unknown one returns false with
    // no key left held down.
    std::vector<KeyCode> codes;
    for (const QString &name : keysyms) {
        const KeySym keysym = XStringToKeysym(name.toLatin1().constData());
        const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(m_display, keysym);
        if (code == 0)
            return false;
        codes.push_back(code);
    }
    // Fake key events go to whichever window has the focus, so it has to move first. The window
    // must be viewable, or the server answers with BadMatch.
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XSync(m_display, False);
    for (const KeyCode code : codes)
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    // Released in reverse, so "Alt_L", "a" gives Alt_L down, a down, a up, Alt_L up, and the
    // modifier is still held when the main key is released.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
    XSync(m_display, False);
    return true;
}

bool X11Display::claimNotificationArea()
{
    if (!m_display)
        return false;
    const int screen = DefaultScreen(m_display);
    const Window root = RootWindow(m_display, screen);
    const Atom selection = XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False);
    // Never mapped: the window exists to own the selection and to be named in the announcement
    // below.
    m_trayWindow = XCreateSimpleWindow(m_display, root, -1, -1, 1, 1, 0, 0, 0);
    XSetSelectionOwner(m_display, selection, m_trayWindow, CurrentTime);
    // XSetSelectionOwner does not report whether it took effect, so the owner is read back before
    // anything is announced.
    if (XGetSelectionOwner(m_display, selection) != m_trayWindow)
        return false;
    // Announce the new manager as a real notification area does.
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = root;
    event.xclient.message_type = XInternAtom(m_display, "MANAGER", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = static_cast<long>(selection);
    event.xclient.data.l[2] = static_cast<long>(m_trayWindow);
    // Reaches the clients that selected StructureNotify events on the root window, which is where
    // programs waiting for a notification area listen.
    XSendEvent(m_display, root, False, StructureNotifyMask, &event);
    XSync(m_display, False);
    return true;
}

QRect X11Display::geometry(WindowId window) const
{
    XWindowAttributes attributes{};
    if (!m_display || !XGetWindowAttributes(m_display, window, &attributes))
        return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes give x and y relative to the parent, which may be a window manager's frame,
    // so the window's own origin is translated to root coordinates instead.
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

X11Display::WindowId X11Display::focus() const
{
    Window focused = 0;
    int revert = 0;
    if (m_display)
        XGetInputFocus(m_display, &focused, &revert);
    // Besides a window this can be 0 (None) or 1 (PointerRoot), the server's special focus values.
    return focused;
}

void X11Display::move(WindowId window, QPoint to) const
{
    if (!m_display)
        return;
    XMoveWindow(m_display, window, to.x(), to.y());
    XSync(m_display, False);
}

QImage X11Display::grab(QRect area) const
{
    if (!m_display || area.isEmpty())
        return {};
    XImage *image = XGetImage(m_display, DefaultRootWindow(m_display), area.x(), area.y(),
                              unsigned(area.width()), unsigned(area.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage picture(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < area.width(); ++x)
            line[x] = QRgb(XGetPixel(image, x, y)) | 0xff000000u;
    }
    XDestroyImage(image);
    return picture;
}

void X11Display::click(QPoint at, unsigned int button) const
{
    if (!m_display)
        return;
    // Screen -1 stands for the screen the pointer is on now.
    XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    XSync(m_display, False);
}

bool X11Display::typeKeys(const QStringList &keysyms) const
{
    if (!m_display)
        return false;
    for (const QString &name : keysyms) {
        const KeySym keysym = XStringToKeysym(name.toLatin1().constData());
        // Only a keycode is sent, with no modifier: on a usual layout "A" and "a" press the same
        // key.
        const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(m_display, keysym);
        if (code == 0)
            return false;
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    }
    XSync(m_display, False);
    return true;
}

void X11Display::requestClose(WindowId window) const
{
    if (!m_display)
        return;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the message goes to the client that created the window. That client
    // decides whether to close, so the window may still exist after this returns.
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
}
