#pragma once

#include "InputSink.h"
#include "PendingInputQueue.h"
#include "WheelNotchCounter.h"

#include "TypingPlan.h"

#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class KeyboardLayout;
class PortalClipboard;
class PortalSession;

// Injects input records into a Wayland desktop through the desktop portal's remote-desktop
// session. Each record becomes the session's Notify* calls, in order; the portal queues
// nothing of ours, so there is nothing pending to discard.
//
// - Relative moves go as they are (the desktop adds no acceleration of its own to them), cut
//   to the streamed monitor's size.
// - Absolute moves map 0..65535 onto the streamed monitor as X11 does: x = dx * width / 65536,
//   in the stream's logical coordinates.
// - Buttons are evdev BTN_LEFT, BTN_RIGHT, BTN_MIDDLE; wheels are discrete axis steps, one per
//   whole notch (WheelNotchCounter carries part notches), positive steps scrolling down.
// - Virtual keys are pressed as evdev keycodes; a letter or digit is the key that types it on
//   the desktop's layout when that is known, else the key at its place on a US keyboard.
// - Unicode records type their character as a keysym (a surrogate pair joined first). The
//   desktop types a keysym only through a key of its layout, so the characters the layout lacks
//   are pasted instead, through the session's clipboard and Ctrl+V, a run of them as one piece
//   in its place in the text (TypingPlan); what follows a paste waits until the window has read
//   it, so that the text arrives in its order. Without a clipboard they are sent as keysyms all
//   the same to a desktop that types any keysym itself (KWin loads a keymap for them from
//   Plasma 6.5), and dropped on the others; either way one line per text says how many.
//
// While the session does not run, records are dropped and the first drop says why.
class PortalInputSink : public InputSink
{
public:
    // `wheelStepsPerNotch` discrete steps go for each notch: more than one where the desktop
    // takes a step for a tenth of a notch (KDE's portal hands it on as one unit of smooth
    // scrolling, where a wheel's notch is ten).
    PortalInputSink(std::shared_ptr<PortalSession> session,
                    std::shared_ptr<const KeyboardLayout> layout,
                    bool desktopTypesAnyKeysym = false, int wheelStepsPerNotch = 1);
    // Lets go of every key and button this sink still holds.
    ~PortalInputSink() override;

    void send(std::span<const InputRecord> batch, InputOrigin origin) override;
    void discardPending(InputOrigin origin) override;
    // Records waiting behind a paste.
    std::size_t pendingRecordCount() const { return m_queue.size(); }

private:
    void drain();
    void takeText();
    void runNext();
    void pressPasteKey();
    void sendMouse(const MouseRecord &record);
    void sendKeyboard(const KeyboardRecord &record);
    bool hasKey(char32_t codePoint) const;
    void typeCodePoint(char32_t codePoint);
    void setButton(int button, bool down);
    void setKey(int code, bool down);
    void scroll(WheelNotchCounter &counter, std::int32_t delta, quint32 axis, int stepSign);
    void reportDropped();

    std::shared_ptr<PortalSession> m_session;
    std::shared_ptr<const KeyboardLayout> m_layout;
    bool m_desktopTypesAnyKeysym = false;
    int m_wheelStepsPerNotch = 1;
    std::unique_ptr<PortalClipboard> m_clipboard;
    // Bounded: a phone's flood while a paste waits costs bounded memory.
    PendingInputQueue m_queue;
    // What is left of the text being typed, and whose it is.
    std::deque<TypingRun> m_runs;
    InputOrigin m_runsOrigin{};
    WheelNotchCounter m_verticalWheel;
    WheelNotchCounter m_horizontalWheel;
    std::optional<char16_t> m_pendingHighSurrogate;
    std::vector<int> m_keysDown;
    std::vector<int> m_buttonsDown;
    QString m_reportedDropReason;
};
