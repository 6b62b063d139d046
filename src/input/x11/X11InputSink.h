#pragma once

#include "InputSink.h"
#include "WheelNotchCounter.h"

#include <memory>
#include <optional>

// Xlib's header defines macros (Bool, Status, KeyPress, ...) that clash with Qt's; it stays
// out of this header.
typedef struct _XDisplay Display;
class X11Keymap;

// Injects input records into an X server through XTest. One batch becomes the XTest requests
// for its records, in order, followed by one flush.
//
// - Relative moves use XTest's relative motion, which the server applies exactly as given
//   (it runs no pointer acceleration on XTest motion), so the gain curve is the only one.
// - Absolute moves map 0..65535 onto the primary monitor: x = dx * width / 65536.
// - Buttons are X buttons 1 (left), 2 (middle), 3 (right); wheels are buttons 4/5 (up/down)
//   and 6/7 (left/right), one click per notch (see WheelNotchCounter for part notches).
// - Virtual keys are pressed as the key of their keysym; Unicode records type their character
//   on any layout (X11Keymap), a surrogate pair joined into one character.
class X11InputSink : public InputSink
{
public:
    // Connects to the named display (the environment's when null); null when it cannot.
    static std::unique_ptr<X11InputSink> open(const char *displayName = nullptr);
    ~X11InputSink() override;

    void send(std::span<const InputRecord> batch) override;

private:
    explicit X11InputSink(Display *display);
    void drainEvents();
    void sendMouse(const MouseRecord &record);
    void sendKeyboard(const KeyboardRecord &record);
    void moveAbsolute(std::int32_t dx, std::int32_t dy);
    void clickWheel(WheelNotchCounter &counter, std::int32_t delta, unsigned int positiveButton,
                    unsigned int negativeButton);
    void typeCodePoint(char32_t codePoint);

    Display *m_display;
    std::unique_ptr<X11Keymap> m_keymap;
    WheelNotchCounter m_verticalWheel;
    WheelNotchCounter m_horizontalWheel;
    std::optional<char16_t> m_pendingHighSurrogate;
};
