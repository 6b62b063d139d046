#pragma once

#include "InputSink.h"
#include "PendingInputQueue.h"
#include "WheelNotchCounter.h"

#include <QTimer>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Xlib's header defines macros (Bool, Status, KeyPress, ...) that clash with Qt's; it stays
// out of this header.
typedef struct _XDisplay Display;
class X11Keymap;

// Injects input records into an X server through XTest. One batch becomes the XTest requests
// for its records, in order, followed by one flush.
//
// - Relative moves use XTest's relative motion, which the server applies exactly as given
//   (it runs no pointer acceleration on XTest motion), so the gain curve is the only one.
// - Absolute moves map 0..65535 onto the area the screen selection shows (the primary monitor
//   without one), in the monitor layout read at the move: x = left + dx * width / 65536.
// - Buttons are X buttons 1 (left), 2 (middle), 3 (right); wheels are buttons 4/5 (up/down)
//   and 6/7 (left/right), one click per notch (see WheelNotchCounter for part notches).
// - Virtual keys are pressed as the key of their keysym; Unicode records type their character
//   on any layout (X11Keymap), a surrogate pair joined into one character.
//
// send() never waits. A record whose character needs a spare keycode while every spare
// keycode is still resting stops the batch there: what came before is flushed, the rest is
// queued and injected from the event loop (a timer set to the end of the rest), and every
// batch sent meanwhile queues behind it whole, pointer records included, so input keeps its
// order. The queue is bounded (PendingInputQueue); a batch that does not fit is dropped. The
// sink belongs to the thread that created it, which must run an event loop.
class X11InputSink : public InputSink
{
public:
    // Connects to the named display (the environment's when null); null when it cannot.
    static std::unique_ptr<X11InputSink> open(const char *displayName = nullptr);
    ~X11InputSink() override;

    void send(std::span<const InputRecord> batch, InputOrigin origin) override;
    // Drops what is queued for the origin and releases any key a cut batch of it left down.
    void discardPending(InputOrigin origin) override;
    void aimAbsoluteMovesAt(std::shared_ptr<ScreenSelection> selection) override;

    // Records accepted but not injected yet.
    std::size_t pendingRecordCount() const { return m_pending.size(); }

private:
    explicit X11InputSink(Display *display);
    void drainEvents();
    void injectPending();
    void endPass();
    bool inject(const InputRecord &record, InputOrigin origin);
    void sendMouse(const MouseRecord &record);
    bool sendKeyboard(const KeyboardRecord &record, InputOrigin origin);
    void moveAbsolute(std::int32_t dx, std::int32_t dy);
    void clickWheel(WheelNotchCounter &counter, std::int32_t delta, unsigned int positiveButton,
                    unsigned int negativeButton);
    bool typeCodePoint(char32_t codePoint);
    void setButton(unsigned int button, bool down);
    void releaseHeldInput();

    Display *m_display;
    std::unique_ptr<X11Keymap> m_keymap;
    WheelNotchCounter m_verticalWheel;
    WheelNotchCounter m_horizontalWheel;
    std::optional<char16_t> m_pendingHighSurrogate;
    PendingInputQueue m_pending;
    QTimer m_resumeTimer;
    // Keys and buttons this sink pressed and has not released yet, keys with whom for.
    struct KeyDown
    {
        unsigned char code;
        InputOrigin origin;
    };
    std::vector<KeyDown> m_keysDown;
    unsigned int m_buttonsDown = 0;
    std::shared_ptr<ScreenSelection> m_selection;
    std::map<unsigned long, std::string> m_monitorNames;
};
