#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct xkb_context;
struct xkb_keymap;

// The keymap a virtual keyboard of our own gives the compositor: a real layout (US by default,
// so that the keys the phone names are where it means them), and the keycodes that layout leaves
// without a symbol lent to whatever keysyms a text needs, one keysym a keycode. The compositor
// takes the whole keymap again whenever a lent keycode is given a new keysym; it hands the new
// keymap to the window before the keys that follow it, so a keycode can be lent anew at once.
// Pure: compiles and writes keymap text, nothing else.
class LentKeymap
{
public:
    struct Key
    {
        int evdevCode = 0;
        bool shift = false; // the keysym is the key's second level
        bool lent = false;  // a spare keycode, not a key of the layout
    };

    // Nothing when the system's XKB data has no such layout.
    static std::optional<LentKeymap> fromNames(const std::string &layout = "us");
    ~LentKeymap();
    LentKeymap(LentKeymap &&) noexcept;
    LentKeymap &operator=(LentKeymap &&) noexcept;

    // The key that types `keysym`: one of the layout, or a lent keycode, lending one (the least
    // recently used that is not held) when needed. Nothing when every spare keycode is held.
    std::optional<Key> keyFor(std::uint32_t keysym);
    // Whether a keycode was lent anew since the last text() was taken.
    bool changed() const { return m_changed; }
    // The keymap's text as it stands, in XKB's text format; clears changed().
    std::string text();
    // A lent keycode held down keeps its keysym until it is released.
    void setHeld(int evdevCode, bool held);
    int spareKeycodeCount() const { return int(m_slots.size()); }
    // The base layout, for following the modifiers a key press sets.
    xkb_keymap *baseKeymap() const { return m_keymap; }

private:
    struct Slot
    {
        std::uint32_t keycode = 0; // XKB's: the evdev code plus 8
        std::string name;          // the key's name in the keymap's text
        bool named = false;        // the layout's keycodes already name it
        std::uint32_t keysym = 0;  // 0 while free
        std::uint64_t usedAt = 0;
        bool held = false;
    };

    LentKeymap(xkb_context *context, xkb_keymap *keymap);
    Slot *lend(std::uint32_t keysym);

    xkb_context *m_context = nullptr;
    xkb_keymap *m_keymap = nullptr;
    std::string m_baseText;
    std::unordered_map<std::uint32_t, Key> m_layout;
    std::vector<Slot> m_slots;
    std::uint64_t m_uses = 0;
    bool m_changed = true;
};
