#pragma once

#include "InputSink.h"
#include "LentKeymap.h"
#include "WheelNotchCounter.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VirtualInputClient;
struct xkb_state;

// Injects input records into a compositor that lets a client make a pointer and a keyboard of
// its own (VirtualInputClient), at once, one flush a batch.
//
// - Absolute moves map 0..65535 onto the chosen output as X11 does (x = dx * width / 65536):
//   the output where the screen stream's monitor begins, else the first one.
// - Relative moves, buttons (evdev BTN_LEFT, BTN_RIGHT, BTN_MIDDLE) and both wheels (one
//   discrete step per whole notch) go as they are.
// - The keyboard's keymap is our own (LentKeymap): the US layout, where virtual keys are
//   pressed as evdev keycodes, and for each character of a text the key that types it, Shift
//   pressed with it where it is the key's second level; a character the layout lacks is given
//   a spare keycode, the keymap sent again first. Any character, emoji included, is typed so,
//   without a clipboard. When the keymap must change, the characters the batch types next are
//   lent keycodes in the same change, so that a long text costs the compositor a new keymap
//   per few hundred new characters, not one each. The modifiers the keys set are told to the
//   compositor, which leaves that to the client.
//
// While the compositor cannot be reached, records are dropped and the first drop says why.
class VirtualInputSink : public InputSink
{
public:
    // `streamOrigin` says where the streamed monitor begins, when it is known.
    VirtualInputSink(std::shared_ptr<VirtualInputClient> client, LentKeymap keymap,
                     std::function<std::optional<QPoint>()> streamOrigin = {});
    // Lets go of every key and button this sink still holds.
    ~VirtualInputSink() override;

    void send(std::span<const InputRecord> batch, InputOrigin origin) override;

private:
    void sendMouse(const MouseRecord &record);
    void sendKeyboard(const KeyboardRecord &record);
    void typeCodePoint(char32_t codePoint);
    // Lends keycodes to what the batch types after the current character, as far as that can
    // go without lending away the keycode of one of them.
    void lendAhead();
    void setButton(int button, bool down);
    void setKey(int code, bool down);
    void pressKey(int code, bool down);
    void scroll(WheelNotchCounter &counter, std::int32_t delta, std::uint32_t axis, int stepSign);
    QRect targetOutput() const;

    std::shared_ptr<VirtualInputClient> m_client;
    LentKeymap m_keymap;
    std::function<std::optional<QPoint>()> m_streamOrigin;
    xkb_state *m_state = nullptr;
    std::uint32_t m_sentModifiers[4] = {};
    WheelNotchCounter m_verticalWheel;
    WheelNotchCounter m_horizontalWheel;
    std::optional<char16_t> m_pendingHighSurrogate;
    // The keysyms the current batch's text types, in order, and how many of them are typed.
    std::vector<std::uint32_t> m_batchKeysyms;
    std::size_t m_typed = 0;
    std::vector<int> m_keysDown;
    std::vector<int> m_buttonsDown;
    bool m_dropReported = false;
    bool m_unlendableReported = false;
};
