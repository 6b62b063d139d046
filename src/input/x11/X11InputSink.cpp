#include "X11InputSink.h"

#include "X11Keymap.h"
#include "X11Keysyms.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

// XInput's header, pulled in by XTest's, defines a macro of this name; we need the flag.
#undef Absolute

namespace {

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The monitor marked primary, else the first one, else the whole default screen.
Rect primaryMonitor(Display *display)
{
    const int screen = DefaultScreen(display);
    Rect rect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase))
        return rect;
    int count = 0;
    XRRMonitorInfo *monitors = XRRGetMonitors(display, RootWindow(display, screen), True, &count);
    if (!monitors)
        return rect;
    for (int i = 0; i < count; ++i) {
        if (monitors[i].primary || i == 0)
            rect = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
        if (monitors[i].primary)
            break;
    }
    XRRFreeMonitors(monitors);
    return rect;
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::unique_ptr<X11InputSink> X11InputSink::open(const char *displayName)
{
    Display *display = XOpenDisplay(displayName);
    if (!display)
        return nullptr;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<X11InputSink>(new X11InputSink(display));
}

X11InputSink::X11InputSink(Display *display)
    : m_display(display), m_keymap(std::make_unique<X11Keymap>(display))
{}

X11InputSink::~X11InputSink()
{
    m_keymap.reset();
    XCloseDisplay(m_display);
}

void X11InputSink::send(std::span<const InputRecord> batch)
{
    drainEvents();
    for (const InputRecord &record : batch) {
        if (record.type == InputRecord::Type::Mouse)
            sendMouse(record.mi);
        else
            sendKeyboard(record.ki);
    }
    XFlush(m_display);
    m_keymap->requestsSent();
}

// Every keymap change reaches every client as MappingNotify; reading them keeps Xlib's queue
// from growing and tells the keymap when the layout changed under it.
void X11InputSink::drainEvents()
{
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            m_keymap->mappingChanged(event.xmapping);
        }
    }
}

void X11InputSink::sendMouse(const MouseRecord &r)
{
    if (r.dwFlags & MouseFlag::Move) {
        if (r.dwFlags & MouseFlag::Absolute)
            moveAbsolute(r.dx, r.dy);
        else
            XTestFakeRelativeMotionEvent(m_display, r.dx, r.dy, CurrentTime);
    }
    const struct
    {
        std::uint32_t flag;
        unsigned int button;
        bool press;
    } buttons[] = {
        {MouseFlag::LeftDown, 1, true},   {MouseFlag::LeftUp, 1, false},
        {MouseFlag::RightDown, 3, true},  {MouseFlag::RightUp, 3, false},
        {MouseFlag::MiddleDown, 2, true}, {MouseFlag::MiddleUp, 2, false},
    };
    for (const auto &b : buttons) {
        if (r.dwFlags & b.flag)
            XTestFakeButtonEvent(m_display, b.button, b.press ? True : False, CurrentTime);
    }
    const auto delta = static_cast<std::int32_t>(r.mouseData);
    if (r.dwFlags & MouseFlag::Wheel)
        clickWheel(m_verticalWheel, delta, 4, 5);
    if (r.dwFlags & MouseFlag::HWheel)
        clickWheel(m_horizontalWheel, delta, 7, 6);
}

void X11InputSink::moveAbsolute(std::int32_t dx, std::int32_t dy)
{
    const Rect monitor = primaryMonitor(m_display);
    const auto x = monitor.x + static_cast<int>(std::int64_t{dx} * monitor.width / 65536);
    const auto y = monitor.y + static_cast<int>(std::int64_t{dy} * monitor.height / 65536);
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
}

void X11InputSink::clickWheel(WheelNotchCounter &counter, std::int32_t delta,
                              unsigned int positiveButton, unsigned int negativeButton)
{
    const int notches = counter.add(delta);
    const unsigned int button = notches > 0 ? positiveButton : negativeButton;
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    }
}

void X11InputSink::sendKeyboard(const KeyboardRecord &r)
{
    const bool release = r.dwFlags & KeyFlag::KeyUp;
    if (r.dwFlags & KeyFlag::Unicode) {
        const char16_t unit = r.wScan;
        if (release)
            return; // the character was typed whole on its press
        if (isHighSurrogate(unit)) {
            m_pendingHighSurrogate = unit;
            return;
        }
        if (isLowSurrogate(unit)) {
            if (m_pendingHighSurrogate) {
                typeCodePoint(0x10000 + ((char32_t(*m_pendingHighSurrogate) - 0xD800) << 10) +
                              (unit - 0xDC00));
            }
            m_pendingHighSurrogate.reset();
            return;
        }
        m_pendingHighSurrogate.reset();
        typeCodePoint(unit);
        return;
    }
    m_pendingHighSurrogate.reset();
    const auto key = m_keymap->keyFor(keysymForVirtualKey(r.wVk));
    if (!key)
        return;
    m_keymap->setHeld(key->code, !release);
    XTestFakeKeyEvent(m_display, key->code, release ? False : True, CurrentTime);
}

void X11InputSink::typeCodePoint(char32_t codePoint)
{
    const auto key = m_keymap->keyFor(keysymForCodePoint(codePoint));
    if (!key)
        return;
    const KeyCode shift = key->shift ? m_keymap->shiftKeycode() : 0;
    if (shift)
        XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
    XTestFakeKeyEvent(m_display, key->code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, key->code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
}
