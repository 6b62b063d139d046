#include "VirtualInputSink.h"

#include "EvdevKeycodes.h"
#include "VirtualInputClient.h"
#include "X11Keysyms.h"

#include <QDebug>

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <linux/input-event-codes.h>

namespace {

constexpr std::uint32_t wheelVertical = 0;
constexpr std::uint32_t wheelHorizontal = 1;

bool isLeadingSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isTrailingSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

VirtualInputSink::VirtualInputSink(std::shared_ptr<VirtualInputClient> client, LentKeymap keymap,
                                   std::function<std::optional<QPoint>()> streamOrigin)
    : m_client(std::move(client)), m_keymap(std::move(keymap)),
      m_streamOrigin(std::move(streamOrigin)), m_state(xkb_state_new(m_keymap.baseKeymap()))
{
    m_client->keymap(m_keymap.text());
    m_client->flush();
}

VirtualInputSink::~VirtualInputSink()
{
    for (auto it = m_keysDown.rbegin(); it != m_keysDown.rend(); ++it)
        pressKey(*it, false);
    for (const int button : m_buttonsDown)
        m_client->button(button, false);
    m_client->flush();
    if (m_state)
        xkb_state_unref(m_state);
}

void VirtualInputSink::send(std::span<const InputRecord> batch, InputOrigin)
{
    if (!m_client->isConnected()) {
        if (!batch.empty() && !m_dropReported) {
            m_dropReported = true;
            qWarning() << "Remote input dropped: the compositor's connection for the virtual "
                          "pointer and keyboard is gone";
        }
        return;
    }
    // What the batch's text will type, for lending keycodes ahead (surrogate pairs joined as
    // sendKeyboard() joins them; a pair split across batches only costs one lend more).
    m_batchKeysyms.clear();
    m_typed = 0;
    std::optional<char16_t> high = m_pendingHighSurrogate;
    for (const InputRecord &record : batch) {
        const KeyboardRecord &k = record.ki;
        if (record.type != InputRecord::Type::Keyboard || !(k.dwFlags & KeyFlag::Unicode) ||
            (k.dwFlags & KeyFlag::KeyUp))
            continue;
        const char16_t unit = k.wScan;
        if (isLeadingSurrogate(unit)) {
            high = unit;
            continue;
        }
        char32_t codePoint = unit;
        if (isTrailingSurrogate(unit)) {
            if (!high)
                continue;
            codePoint = 0x10000 + ((char32_t(*high) - 0xD800) << 10) + (unit - 0xDC00);
        }
        high.reset();
        m_batchKeysyms.push_back(std::uint32_t(keysymForCodePoint(codePoint)));
    }
    for (const InputRecord &record : batch) {
        if (record.type == InputRecord::Type::Mouse) {
            m_pendingHighSurrogate.reset();
            sendMouse(record.mi);
        } else {
            sendKeyboard(record.ki);
        }
    }
    m_client->flush();
}

QRect VirtualInputSink::targetOutput() const
{
    const std::vector<QRect> outputs = m_client->outputs();
    if (outputs.empty())
        return {};
    if (const std::optional<QPoint> origin = m_streamOrigin ? m_streamOrigin() : std::nullopt) {
        for (const QRect &output : outputs) {
            if (output.topLeft() == *origin)
                return output;
        }
    }
    return outputs.front();
}

void VirtualInputSink::sendMouse(const MouseRecord &r)
{
    if (r.dwFlags & MouseFlag::Move) {
        if (r.dwFlags & MouseFlag::Absolute) {
            // The same arithmetic as X11's, so a position lands on the same pixel on both.
            if (const QRect output = targetOutput(); !output.isEmpty()) {
                const auto x = std::int64_t{r.dx} * output.width() / 65536;
                const auto y = std::int64_t{r.dy} * output.height() / 65536;
                m_client->motionAbsolute(output.topLeft() + QPoint(int(x), int(y)));
            }
        } else {
            m_client->motion(r.dx, r.dy);
        }
    }
    forEachButtonChange(r.dwFlags, [this](int button, bool down) { setButton(button, down); });
    const auto delta = static_cast<std::int32_t>(r.mouseData);
    // The phone's positive vertical delta turns the wheel away from the user (up); positive
    // vertical steps scroll down.
    if (r.dwFlags & MouseFlag::Wheel)
        scroll(m_verticalWheel, delta, wheelVertical, -1);
    if (r.dwFlags & MouseFlag::HWheel)
        scroll(m_horizontalWheel, delta, wheelHorizontal, 1);
}

void VirtualInputSink::scroll(WheelNotchCounter &counter, std::int32_t delta, std::uint32_t axis,
                              int stepSign)
{
    if (const int notches = counter.add(delta); notches != 0)
        m_client->axisDiscrete(axis, stepSign * notches);
}

void VirtualInputSink::setButton(int button, bool down)
{
    std::erase(m_buttonsDown, button);
    if (down)
        m_buttonsDown.push_back(button);
    m_client->button(button, down);
}

void VirtualInputSink::sendKeyboard(const KeyboardRecord &r)
{
    const bool release = r.dwFlags & KeyFlag::KeyUp;
    if (!(r.dwFlags & KeyFlag::Unicode)) {
        m_pendingHighSurrogate.reset();
        // The keymap's layout is the US one, where the virtual keys name their keys.
        if (const int code = evdevKeycodeForVirtualKey(r.wVk); code != 0)
            setKey(code, !release);
        return;
    }
    const char16_t unit = r.wScan;
    if (release)
        return; // the character was typed whole on its press
    if (isLeadingSurrogate(unit)) {
        m_pendingHighSurrogate = unit;
        return;
    }
    if (isTrailingSurrogate(unit)) {
        if (m_pendingHighSurrogate) {
            typeCodePoint(0x10000 + ((char32_t(*m_pendingHighSurrogate) - 0xD800) << 10) +
                          (unit - 0xDC00));
        }
        m_pendingHighSurrogate.reset();
        return;
    }
    m_pendingHighSurrogate.reset();
    typeCodePoint(unit);
}

void VirtualInputSink::typeCodePoint(char32_t codePoint)
{
    const auto keysym = std::uint32_t(keysymForCodePoint(codePoint));
    const std::optional<LentKeymap::Key> key = m_keymap.keyFor(keysym);
    ++m_typed;
    if (!key) {
        if (keysym != 0 && !m_unlendableReported) {
            m_unlendableReported = true;
            qWarning() << "Remote text: every spare keycode is held down: characters the "
                          "layout lacks are not typed until one is released";
        }
        return;
    }
    // The window reads a key with the keymap in force when the key reaches it: a keycode lent
    // anew counts from here on, and the keys typed before keep what they were.
    if (m_keymap.changed()) {
        lendAhead();
        m_client->keymap(m_keymap.text());
    }
    const bool shiftHeld =
        std::find(m_keysDown.begin(), m_keysDown.end(), KEY_LEFTSHIFT) != m_keysDown.end() ||
        std::find(m_keysDown.begin(), m_keysDown.end(), KEY_RIGHTSHIFT) != m_keysDown.end();
    const bool addShift = key->shift && !shiftHeld;
    if (addShift)
        pressKey(KEY_LEFTSHIFT, true);
    pressKey(key->evdevCode, true);
    pressKey(key->evdevCode, false);
    if (addShift)
        pressKey(KEY_LEFTSHIFT, false);
}

void VirtualInputSink::lendAhead()
{
    // Each lend takes the keycode used longest ago: as long as fewer keysyms are lent here than
    // there are spare keycodes, none of them, nor the current one, loses its keycode to another.
    std::vector<std::uint32_t> lent;
    const auto room = std::size_t(std::max(0, m_keymap.spareKeycodeCount() - 1));
    for (std::size_t i = m_typed; i < m_batchKeysyms.size() && lent.size() < room; ++i) {
        const std::uint32_t keysym = m_batchKeysyms[i];
        if (std::find(lent.begin(), lent.end(), keysym) != lent.end())
            continue;
        const std::optional<LentKeymap::Key> key = m_keymap.keyFor(keysym);
        if (!key)
            return; // every spare keycode is held
        if (key->lent)
            lent.push_back(keysym);
    }
}

void VirtualInputSink::setKey(int code, bool down)
{
    std::erase(m_keysDown, code);
    if (down)
        m_keysDown.push_back(code);
    m_keymap.setHeld(code, down);
    pressKey(code, down);
}

void VirtualInputSink::pressKey(int code, bool down)
{
    m_client->key(code, down);
    if (!m_state)
        return;
    xkb_state_update_key(m_state, xkb_keycode_t(code + 8), down ? XKB_KEY_DOWN : XKB_KEY_UP);
    const std::uint32_t now[4] = {xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED),
                                  xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
                                  xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED),
                                  xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE)};
    if (std::equal(std::begin(now), std::end(now), std::begin(m_sentModifiers)))
        return;
    std::copy(std::begin(now), std::end(now), std::begin(m_sentModifiers));
    m_client->modifiers(now[0], now[1], now[2], now[3]);
}
