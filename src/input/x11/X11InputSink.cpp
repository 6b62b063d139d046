#include "X11InputSink.h"

#include "X11Keymap.h"
#include "X11Keysyms.h"
#include "X11MonitorList.h"

#include <QDebug>

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>

// XInput's header, pulled in by XTest's, defines a macro of this name; we need the flag.
#undef Absolute

namespace {

// XTest carries relative motion as 16-bit numbers; a larger delta would wrap around into the
// opposite direction. No screen is this wide, so a clamped delta still reaches the edge.
int fitsTheWire(std::int32_t delta)
{
    constexpr std::int32_t wireLimit = 32767;
    return static_cast<int>(std::clamp(delta, -wireLimit, wireLimit));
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
{
    m_resumeTimer.setSingleShot(true);
    // A coarse timer may fire early, which would only cost a pass that finds nothing to do.
    m_resumeTimer.setTimerType(Qt::PreciseTimer);
    m_resumeTimer.callOnTimeout([this] { injectPending(); });
}

// Closing waits for nothing more than the keymap's last rest: of the records still pending,
// those that can be injected at once are, the others are dropped (with a warning), and every
// key and button this sink still holds down is released so that none stays stuck once it is
// gone. The keymap then lets the spare keycodes used last rest (at most reuseDelay) before it
// gives them all back.
X11InputSink::~X11InputSink()
{
    m_resumeTimer.stop();
    drainEvents();
    while (!m_pending.empty() && inject(m_pending.front().record, m_pending.front().origin))
        m_pending.popFront();
    if (const std::size_t dropped = m_pending.clear(); dropped > 0)
        qWarning() << "X11 input closed with" << dropped << "input records still pending: dropped";
    releaseHeldInput();
    XFlush(m_display);
    m_keymap->requestsSent();
    m_keymap.reset();
    XCloseDisplay(m_display);
}

void X11InputSink::send(std::span<const InputRecord> batch, InputOrigin origin)
{
    drainEvents();
    if (!m_pending.empty()) {
        m_pending.append(batch, origin);
        return;
    }
    std::size_t injected = 0;
    while (injected < batch.size() && inject(batch[injected], origin))
        ++injected;
    if (injected < batch.size())
        m_pending.append(batch.subspan(injected), origin);
    endPass();
}

void X11InputSink::discardPending(InputOrigin origin)
{
    // A character whose first half went out is never finished by the dropped second half.
    if (!m_pending.empty() && m_pending.front().origin == origin)
        m_pendingHighSurrogate.reset();
    m_pending.take(origin);
    bool released = false;
    for (auto it = m_keysDown.rbegin(); it != m_keysDown.rend(); ++it) {
        if (it->origin != origin)
            continue;
        XTestFakeKeyEvent(m_display, it->code, False, CurrentTime);
        m_keymap->setHeld(it->code, false);
        released = true;
    }
    std::erase_if(m_keysDown, [origin](const KeyDown &key) { return key.origin == origin; });
    if (released)
        XFlush(m_display);
}

void X11InputSink::injectPending()
{
    drainEvents();
    while (!m_pending.empty() && inject(m_pending.front().record, m_pending.front().origin))
        m_pending.popFront();
    endPass();
}

// Sends what this pass injected; the spare keycodes it used start their rest now. Records left
// pending wait for a spare keycode: the next pass comes when the first one has rested.
void X11InputSink::endPass()
{
    if (m_pending.empty()) {
        XFlush(m_display);
        m_keymap->requestsSent();
        return;
    }
    // The rest counts from when the server has the events, not from when Xlib buffered them.
    XSync(m_display, False);
    m_keymap->requestsSent();
    using std::chrono::milliseconds;
    const auto wait =
        std::chrono::ceil<milliseconds>(m_keymap->nextRestedAt() - X11Keymap::Clock::now());
    m_resumeTimer.start(std::clamp(wait, milliseconds(1), milliseconds(X11Keymap::reuseDelay)));
}

bool X11InputSink::inject(const InputRecord &record, InputOrigin origin)
{
    if (record.type == InputRecord::Type::Mouse) {
        sendMouse(record.mi);
        return true;
    }
    return sendKeyboard(record.ki, origin);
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
            XTestFakeRelativeMotionEvent(m_display, fitsTheWire(r.dx), fitsTheWire(r.dy),
                                         CurrentTime);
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
            setButton(b.button, b.press);
    }
    const auto delta = static_cast<std::int32_t>(r.mouseData);
    if (r.dwFlags & MouseFlag::Wheel)
        clickWheel(m_verticalWheel, delta, 4, 5);
    if (r.dwFlags & MouseFlag::HWheel)
        clickWheel(m_horizontalWheel, delta, 7, 6);
}

void X11InputSink::aimAbsoluteMovesAt(std::shared_ptr<ScreenSelection> selection)
{
    m_selection = std::move(selection);
}

// The layout is read at every move (one round trip, as the primary was before): monitors that
// came, went or moved since are already where the move lands.
void X11InputSink::moveAbsolute(std::int32_t dx, std::int32_t dy)
{
    const std::vector<Monitor> monitors = X11MonitorList::query(m_display, &m_monitorNames);
    DesktopRect area;
    if (m_selection) {
        const std::optional<DesktopPoint> pointer =
            m_selection->followsPointer() ? X11MonitorList::queryPointer(m_display) : std::nullopt;
        area = m_selection->areaIn(monitors, pointer, {}).rect;
    } else {
        area = resolveScreen({}, monitors, std::nullopt, {}).rect;
    }
    const DesktopPoint target = absolutePoint(area, dx, dy);
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), target.x, target.y, CurrentTime);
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

void X11InputSink::setButton(unsigned int button, bool down)
{
    if (down)
        m_buttonsDown |= 1u << button;
    else
        m_buttonsDown &= ~(1u << button);
    XTestFakeButtonEvent(m_display, button, down ? True : False, CurrentTime);
}

// Returns false, having injected nothing and changed nothing, when the record needs a spare
// keycode that is still resting.
bool X11InputSink::sendKeyboard(const KeyboardRecord &r, InputOrigin origin)
{
    const bool release = r.dwFlags & KeyFlag::KeyUp;
    if (r.dwFlags & KeyFlag::Unicode) {
        const char16_t unit = r.wScan;
        if (release)
            return true; // the character was typed whole on its press
        if (isHighSurrogate(unit)) {
            m_pendingHighSurrogate = unit;
            return true;
        }
        if (isLowSurrogate(unit)) {
            if (m_pendingHighSurrogate &&
                !typeCodePoint(0x10000 + ((char32_t(*m_pendingHighSurrogate) - 0xD800) << 10) +
                               (unit - 0xDC00)))
                return false;
            m_pendingHighSurrogate.reset();
            return true;
        }
        if (!typeCodePoint(unit))
            return false;
        m_pendingHighSurrogate.reset();
        return true;
    }
    const X11Keymap::Lookup lookup = m_keymap->keyFor(keysymForVirtualKey(r.wVk));
    if (lookup.outcome == X11Keymap::Lookup::Outcome::Resting)
        return false;
    m_pendingHighSurrogate.reset();
    if (lookup.outcome != X11Keymap::Lookup::Outcome::Found)
        return true;
    const KeyCode code = lookup.key.code;
    m_keymap->setHeld(code, !release);
    std::erase_if(m_keysDown, [code](const KeyDown &key) { return key.code == code; });
    if (!release)
        m_keysDown.push_back({code, origin});
    XTestFakeKeyEvent(m_display, code, release ? False : True, CurrentTime);
    return true;
}

bool X11InputSink::typeCodePoint(char32_t codePoint)
{
    const X11Keymap::Lookup lookup = m_keymap->keyFor(keysymForCodePoint(codePoint));
    if (lookup.outcome == X11Keymap::Lookup::Outcome::Resting)
        return false;
    if (lookup.outcome != X11Keymap::Lookup::Outcome::Found)
        return true; // nothing can type it: skipped
    const KeyCode shift = lookup.key.shift ? m_keymap->shiftKeycode() : 0;
    if (shift)
        XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
    XTestFakeKeyEvent(m_display, lookup.key.code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, lookup.key.code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
    return true;
}

void X11InputSink::releaseHeldInput()
{
    for (auto it = m_keysDown.rbegin(); it != m_keysDown.rend(); ++it) {
        XTestFakeKeyEvent(m_display, it->code, False, CurrentTime);
        m_keymap->setHeld(it->code, false);
    }
    m_keysDown.clear();
    for (unsigned int button = 1; button <= 3; ++button) {
        if (m_buttonsDown & (1u << button))
            XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    }
    m_buttonsDown = 0;
}
