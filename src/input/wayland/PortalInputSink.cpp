/*
 * Replays input records as calls on a shared PortalSession, one record at a time and in order.
 * Mouse records may carry a move, buttons and a wheel turn at once; keyboard records are either
 * Unicode units, joined into code points and typed as keysyms, or virtual keys turned into evdev
 * codes. Between calls the sink remembers part notches, half a surrogate pair, and the keys and
 * buttons it holds down, so that the destructor can release them.
 */
#include "PortalInputSink.h"

#include "EvdevKeycodes.h"
#include "KeyboardLayout.h"
#include "PortalSession.h"
#include "X11Keysyms.h"

#include <QDebug>

#include <algorithm>
#include <linux/input-event-codes.h>

namespace {

constexpr quint32 verticalAxis = 0;
constexpr quint32 horizontalAxis = 1;

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
bool isLetterOrDigit(std::uint16_t vk)
{
    return (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9');
}

} // namespace

PortalInputSink::PortalInputSink(std::shared_ptr<PortalSession> session,
                                 std::shared_ptr<const KeyboardLayout> layout)
    : m_session(std::move(session)), m_layout(std::move(layout))
{}

PortalInputSink::~PortalInputSink()
{
    // Keys go up newest first, the reverse of how they were pressed, as in a key combination.
    for (auto it = m_keysDown.rbegin(); it != m_keysDown.rend(); ++it)
        m_session->notifyKeyboardKeycode(*it, false);
    for (const int button : m_buttonsDown)
        m_session->notifyPointerButton(button, false);
}

void PortalInputSink::send(std::span<const InputRecord> batch, InputOrigin)
{
    if (!m_session->isRunning()) {
        if (!batch.empty())
            reportDropped();
        return;
    }
    for (const InputRecord &record : batch) {
        if (record.type == InputRecord::Type::Mouse)
            sendMouse(record.mi);
        else
            sendKeyboard(record.ki);
    }
}

void PortalInputSink::reportDropped()
{
    // A line is logged only when the reason changes, so a stream of dropped moves gives one
    // warning, and a session that goes from starting to ended gives a second.
    const QString reason = m_session->notRunningReason();
    if (reason == m_reportedDropReason)
        return;
    m_reportedDropReason = reason;
    qWarning().noquote() << "Remote input dropped:" << reason;
}

void PortalInputSink::sendMouse(const MouseRecord &r)
{
    if (r.dwFlags & MouseFlag::Move) {
        // Without a stream of known size there is nothing to scale to, so the move is dropped;
        // buttons and wheel in the same record are still handled.
        if (r.dwFlags & MouseFlag::Absolute) {
            // The same arithmetic as X11's, so a position lands on the same pixel on both.
            if (const auto &stream = m_session->stream(); stream && !stream->size.isEmpty()) {
                // With a width of 1920, dx 32767 gives 959 and dx 65535 gives 1919, the last
                // column. The product is taken in 64 bits so it cannot overflow before the
                // division.
                const auto x = std::int64_t{r.dx} * stream->size.width() / 65536;
                const auto y = std::int64_t{r.dy} * stream->size.height() / 65536;
                m_session->notifyPointerMotionAbsolute(double(x), double(y));
            }
        } else {
            m_session->notifyPointerMotion(r.dx, r.dy);
        }
    }
    const struct
    {
        std::uint32_t flag;
        int button;
        bool down;
    } buttons[] = {
        {MouseFlag::LeftDown, BTN_LEFT, true},     {MouseFlag::LeftUp, BTN_LEFT, false},
        {MouseFlag::RightDown, BTN_RIGHT, true},   {MouseFlag::RightUp, BTN_RIGHT, false},
        {MouseFlag::MiddleDown, BTN_MIDDLE, true}, {MouseFlag::MiddleUp, BTN_MIDDLE, false},
    };
    // Runs after the move, so a record that both moves and presses does so at the new position.
    for (const auto &b : buttons) {
        if (r.dwFlags & b.flag)
            setButton(b.button, b.down);
    }
    const auto delta = static_cast<std::int32_t>(r.mouseData);
    // The phone's positive vertical delta turns the wheel away from the user (up); the
    // portal's positive vertical steps scroll down.
    if (r.dwFlags & MouseFlag::Wheel)
        scroll(m_verticalWheel, delta, verticalAxis, -1);
    if (r.dwFlags & MouseFlag::HWheel)
        scroll(m_horizontalWheel, delta, horizontalAxis, 1);
}

void PortalInputSink::scroll(WheelNotchCounter &counter, std::int32_t delta, quint32 axis,
                             int stepSign)
{
    // A vertical delta of 240 gives 2 notches and, with a step sign of -1, is sent as -2 steps. A
    // part notch sends nothing yet.
    if (const int notches = counter.add(delta); notches != 0)
        m_session->notifyPointerAxisDiscrete(axis, stepSign * notches);
}

void PortalInputSink::setButton(int button, bool down)
{
    std::erase(m_buttonsDown, button);
    if (down)
        m_buttonsDown.push_back(button);
    m_session->notifyPointerButton(button, down);
}

void PortalInputSink::setKey(int code, bool down)
{
    // Erasing before adding keeps one entry per code however often a press repeats, so the
    // destructor releases it once. A release is sent even for a key that is not in the list.
    std::erase(m_keysDown, code);
    if (down)
        m_keysDown.push_back(code);
    m_session->notifyKeyboardKeycode(code, down);
}

void PortalInputSink::sendKeyboard(const KeyboardRecord &r)
{
    const bool release = r.dwFlags & KeyFlag::KeyUp;
    if (r.dwFlags & KeyFlag::Unicode) {
        const char16_t unit = r.wScan;
        // Returning before the surrogate handling matters: textRecords puts the high half's
        // release between the two presses, and it must not clear the pending half.
        if (release)
            return; // the character was typed whole on its press
        if (isHighSurrogate(unit)) {
            m_pendingHighSurrogate = unit;
            return;
        }
        if (isLowSurrogate(unit)) {
            // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low half with no
            // high half before it types nothing.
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
    // A virtual key between two halves breaks the pair, so the stale half is forgotten.
    m_pendingHighSurrogate.reset();
    int code = 0;
    // On a known AZERTY layout the key that types A is the one evdev calls KEY_Q. With an unknown
    // layout, or no such key on it, the US position below is used.
    if (isLetterOrDigit(r.wVk) && m_layout->isKnown())
        code = m_layout->evdevCodeFor(std::uint32_t(keysymForVirtualKey(r.wVk)));
    if (code == 0)
        code = evdevKeycodeForVirtualKey(r.wVk);
    if (code != 0)
        setKey(code, !release);
}

void PortalInputSink::typeCodePoint(char32_t codePoint)
{
    const auto keysym = std::uint32_t(keysymForCodePoint(codePoint));
    if (keysym == 0)
        return; // a control character without a key of its own: nothing can type it
    // Only a known layout can prove a character missing; while it is unknown the keysym is sent
    // anyway.
    if (m_layout->isKnown() && m_layout->evdevCodeFor(keysym) == 0) {
        if (!m_reportedMissing.contains(codePoint)) {
            m_reportedMissing.insert(codePoint);
            const QString hex = QString::number(quint32(codePoint), 16)
                                    .toUpper()
                                    .rightJustified(4, QLatin1Char('0'));
            qWarning().noquote() << "The desktop's keyboard layout has no key for"
                                 << QStringLiteral("U+") + hex
                                 << QStringLiteral("(%1):").arg(QString::fromUcs4(&codePoint, 1))
                                 << "not typed";
        }
        return;
    }
    m_session->notifyKeyboardKeysym(keysym, true);
    m_session->notifyKeyboardKeysym(keysym, false);
}
