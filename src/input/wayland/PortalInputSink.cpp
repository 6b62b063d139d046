#include "PortalInputSink.h"

#include "EvdevKeycodes.h"
#include "KeyboardLayout.h"
#include "PortalClipboard.h"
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
bool isUnicode(const InputRecord &record)
{
    return record.type == InputRecord::Type::Keyboard && (record.ki.dwFlags & KeyFlag::Unicode);
}

} // namespace

PortalInputSink::PortalInputSink(std::shared_ptr<PortalSession> session,
                                 std::shared_ptr<const KeyboardLayout> layout,
                                 bool desktopTypesAnyKeysym, int wheelStepsPerNotch)
    : m_session(std::move(session)), m_layout(std::move(layout)),
      m_desktopTypesAnyKeysym(desktopTypesAnyKeysym), m_wheelStepsPerNotch(wheelStepsPerNotch),
      m_clipboard(std::make_unique<PortalClipboard>(*m_session))
{
    QObject::connect(m_clipboard.get(), &PortalClipboard::offered, m_clipboard.get(),
                     [this] { pressPasteKey(); });
    QObject::connect(m_clipboard.get(), &PortalClipboard::finished, m_clipboard.get(),
                     [this](bool read) {
                         if (!read) {
                             qWarning() << "Remote text: no window took the pasted characters "
                                           "from the clipboard";
                         }
                         drain();
                     });
}

PortalInputSink::~PortalInputSink()
{
    // Keys go up newest first, the reverse of how they were pressed, as in a key combination.
    for (auto it = m_keysDown.rbegin(); it != m_keysDown.rend(); ++it)
        m_session->notifyKeyboardKeycode(*it, false);
    for (const int button : m_buttonsDown)
        m_session->notifyPointerButton(button, false);
}

void PortalInputSink::send(std::span<const InputRecord> batch, InputOrigin origin)
{
    if (!m_session->isRunning()) {
        if (!batch.empty())
            reportDropped();
        return;
    }
    if (m_queue.append(batch, origin))
        drain();
}

void PortalInputSink::discardPending(InputOrigin origin)
{
    const bool dropped = !m_queue.take(origin).empty();
    if (m_runsOrigin == origin)
        m_runs.clear();
    // A dropped release would leave its key down.
    if (dropped) {
        for (auto it = m_keysDown.rbegin(); it != m_keysDown.rend(); ++it)
            m_session->notifyKeyboardKeycode(*it, false);
        m_keysDown.clear();
    }
}

void PortalInputSink::drain()
{
    while (!m_clipboard->isBusy()) {
        if (!m_session->isRunning()) {
            if (!m_queue.empty() || !m_runs.empty())
                reportDropped();
            m_queue.clear();
            m_runs.clear();
            return;
        }
        if (!m_runs.empty()) {
            runNext();
            continue;
        }
        if (m_queue.empty())
            return;
        if (isUnicode(m_queue.front().record)) {
            takeText();
            continue;
        }
        const InputRecord record = m_queue.front().record;
        m_queue.popFront();
        m_pendingHighSurrogate.reset();
        if (record.type == InputRecord::Type::Mouse)
            sendMouse(record.mi);
        else
            sendKeyboard(record.ki);
    }
}

void PortalInputSink::takeText()
{
    // The Unicode records in a row are one text: its plan decides what is typed and pasted.
    std::u32string text;
    m_runsOrigin = m_queue.front().origin;
    while (!m_queue.empty() && isUnicode(m_queue.front().record) &&
           m_queue.front().origin == m_runsOrigin) {
        const KeyboardRecord r = m_queue.front().record.ki;
        m_queue.popFront();
        const char16_t unit = r.wScan;
        if (r.dwFlags & KeyFlag::KeyUp)
            continue; // the character was typed whole on its press
        if (isHighSurrogate(unit)) {
            m_pendingHighSurrogate = unit;
            continue;
        }
        if (isLowSurrogate(unit)) {
            if (m_pendingHighSurrogate) {
                text.push_back(0x10000 + ((char32_t(*m_pendingHighSurrogate) - 0xD800) << 10) +
                               (unit - 0xDC00));
            }
            m_pendingHighSurrogate.reset();
            continue;
        }
        m_pendingHighSurrogate.reset();
        text.push_back(unit);
    }
    const auto keyed = [this](char32_t codePoint) { return hasKey(codePoint); };
    const Unkeyed unkeyed = m_clipboard->isAvailable() ? Unkeyed::Paste
                            : m_desktopTypesAnyKeysym  ? Unkeyed::Keysym
                                                       : Unkeyed::Drop;
    std::size_t dropped = 0;
    for (TypingRun &run : planTyping(text, keyed, unkeyed)) {
        if (run.way == TypingRun::Way::Drop)
            dropped += run.text.size();
        else
            m_runs.push_back(std::move(run));
    }
    // Counted, never shown: the text may be a password.
    if (unkeyed == Unkeyed::Keysym) {
        if (const auto sent = std::count_if(text.begin(), text.end(),
                                            [&](char32_t codePoint) { return !keyed(codePoint); });
            sent > 0) {
            qDebug().noquote() << QStringLiteral(
                                      "Remote text: %1 of its %2 characters have no key on the "
                                      "desktop's keyboard layout and the session has no "
                                      "clipboard: sent as keysyms for the desktop to type")
                                      .arg(sent)
                                      .arg(text.size());
        }
    }
    std::fill(text.begin(), text.end(), U'\0');
    if (dropped > 0) {
        qWarning().noquote() << QStringLiteral(
                                    "Remote text: %1 of its %2 characters have no key on the "
                                    "desktop's keyboard layout, and the session has no clipboard "
                                    "to paste them: not typed")
                                    .arg(dropped)
                                    .arg(text.size());
    }
}

void PortalInputSink::runNext()
{
    TypingRun run = std::move(m_runs.front());
    m_runs.pop_front();
    if (run.way == TypingRun::Way::Keys) {
        for (const char32_t codePoint : run.text)
            typeCodePoint(codePoint);
        return;
    }
    QByteArray utf8 = QString::fromUcs4(run.text.data(), qsizetype(run.text.size())).toUtf8();
    std::fill(run.text.begin(), run.text.end(), U'\0');
    if (!m_clipboard->offer(std::move(utf8)))
        qWarning() << "Remote text: the session's clipboard took no text: not pasted";
}

void PortalInputSink::pressPasteKey()
{
    int v =
        m_layout->isKnown() ? m_layout->evdevCodeFor(std::uint32_t(keysymForCodePoint(U'v'))) : 0;
    if (v == 0)
        v = KEY_V;
    m_session->notifyKeyboardKeycode(KEY_LEFTCTRL, true);
    m_session->notifyKeyboardKeycode(v, true);
    m_session->notifyKeyboardKeycode(v, false);
    m_session->notifyKeyboardKeycode(KEY_LEFTCTRL, false);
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
        if (r.dwFlags & MouseFlag::Absolute) {
            // The same arithmetic as X11's, so a position lands on the same pixel on both.
            if (const auto &stream = m_session->stream(); stream && !stream->size.isEmpty()) {
                const auto x = std::int64_t{r.dx} * stream->size.width() / 65536;
                const auto y = std::int64_t{r.dy} * stream->size.height() / 65536;
                m_session->notifyPointerMotionAbsolute(double(x), double(y));
            }
        } else {
            // A move longer than the monitor ends at its edge all the same, and KWin dropped
            // one too long for the fixed-point numbers its portal hands it on in.
            const auto &stream = m_session->stream();
            const bool sized = stream && !stream->size.isEmpty();
            const double reachX = sized ? stream->size.width() : 65535.0;
            const double reachY = sized ? stream->size.height() : 65535.0;
            m_session->notifyPointerMotion(std::clamp(double(r.dx), -reachX, reachX),
                                           std::clamp(double(r.dy), -reachY, reachY));
        }
    }
    forEachButtonChange(r.dwFlags, [this](int button, bool down) { setButton(button, down); });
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
    if (const int notches = counter.add(delta); notches != 0)
        m_session->notifyPointerAxisDiscrete(axis, stepSign * notches * m_wheelStepsPerNotch);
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
    int code = 0;
    if (isLetterOrDigit(r.wVk) && m_layout->isKnown())
        code = m_layout->evdevCodeFor(std::uint32_t(keysymForVirtualKey(r.wVk)));
    if (code == 0)
        code = evdevKeycodeForVirtualKey(r.wVk);
    if (code != 0)
        setKey(code, !release);
}

bool PortalInputSink::hasKey(char32_t codePoint) const
{
    const auto keysym = std::uint32_t(keysymForCodePoint(codePoint));
    // A control character without a key of its own goes with the paste; an unknown layout
    // is given the keysym to try.
    return keysym != 0 && (!m_layout->isKnown() || m_layout->evdevCodeFor(keysym) != 0);
}

void PortalInputSink::typeCodePoint(char32_t codePoint)
{
    const auto keysym = std::uint32_t(keysymForCodePoint(codePoint));
    if (keysym == 0)
        return;
    m_session->notifyKeyboardKeysym(keysym, true);
    m_session->notifyKeyboardKeysym(keysym, false);
}
