#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <unordered_map>
#include <vector>

// Finds the key that types a keysym on the server's current layout, and lends out spare
// keycodes (those with no symbol at all) for keysyms the layout lacks.
//
// A client translates a keycode with the keymap it holds when it processes the event, not
// when the event was sent. A spare keycode therefore keeps its keysym after use, and is
// given a new one only once it has rested for reuseDelay after the server received the event
// that used it; if every spare keycode is that fresh, keyFor() waits. All spare keycodes are
// given back (no symbol) when the keymap is destroyed.
class X11Keymap
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds reuseDelay{100};

    struct Key
    {
        KeyCode code = 0;
        bool shift = false; // the keysym is the key's shifted symbol
    };

    explicit X11Keymap(Display *display);
    ~X11Keymap();
    X11Keymap(const X11Keymap &) = delete;
    X11Keymap &operator=(const X11Keymap &) = delete;

    // The key to press for keysym, mapping a spare keycode when needed; nothing when the
    // layout lacks it and no spare keycode exists.
    std::optional<Key> keyFor(KeySym keysym);
    // The key that selects the shifted symbols; 0 when the layout has none.
    KeyCode shiftKeycode();
    // A spare keycode held down is never lent to another keysym until it is released.
    void setHeld(KeyCode code, bool held);
    // Everything requested so far has reached the server; the rest periods start now.
    void requestsSent();
    // A MappingNotify from the server: re-read the layout before the next lookup unless the
    // change was one of our own.
    void mappingChanged(const XMappingEvent &event);

    int spareKeycodeCount() const { return static_cast<int>(m_slots.size()); }

private:
    struct Slot
    {
        KeyCode code = 0;
        KeySym keysym = NoSymbol;
        Clock::time_point sentAt{};
        bool unsent = false;
        bool held = false;
    };

    void load();
    Slot *slotFor(KeySym keysym);
    Slot *leastRecentlyUsedSlot();
    void remap(Slot &slot, KeySym keysym);
    void waitUntilRested(Slot &slot);

    Display *m_display;
    bool m_loaded = false;
    bool m_stale = false;
    std::unordered_map<KeySym, Key> m_layout;
    KeyCode m_shiftCode = 0;
    std::vector<Slot> m_slots;
};
