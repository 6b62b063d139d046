#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <unordered_map>
#include <vector>

// Finds the key that types a keysym on the server's current layout, and lends out spare
// keycodes (those with no symbol at all) for keysyms the layout lacks.
//
// A client translates a keycode with the keymap it holds when it processes the event, not
// when the event was sent. A spare keycode therefore keeps its keysym after use, and is
// given a new one only once it has rested for reuseDelay after the server received the event
// that used it. keyFor() never waits for that: when every spare keycode is that fresh it
// answers Resting, and the caller tries again after nextRestedAt(). All spare keycodes are
// given back (no symbol) when the keymap is destroyed, after the last one used has rested.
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

    struct Lookup
    {
        enum class Outcome {
            Found,
            Resting,    // the keysym needs a spare keycode and every one is still resting
            Unavailable // the layout lacks it and no spare keycode can ever be lent
        };
        Outcome outcome = Outcome::Unavailable;
        Key key; // with Found only
    };

    explicit X11Keymap(Display *display);
    ~X11Keymap();
    X11Keymap(const X11Keymap &) = delete;
    X11Keymap &operator=(const X11Keymap &) = delete;

    // The key to press for keysym, mapping a spare keycode when needed.
    Lookup keyFor(KeySym keysym);
    // When keyFor() stops answering Resting, provided requestsSent() was called since.
    Clock::time_point nextRestedAt();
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
    static Clock::time_point restedAt(const Slot &slot);
    void remap(Slot &slot, KeySym keysym);
    void waitUntilRested(Slot &slot);

    Display *m_display;
    bool m_loaded = false;
    bool m_stale = false;
    std::unordered_map<KeySym, Key> m_layout;
    KeyCode m_shiftCode = 0;
    std::vector<Slot> m_slots;
};
