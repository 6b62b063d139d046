#pragma once

#include <cstdint>

// What the desktop's keyboard layout can type, as far as the program knows it. The desktop
// portal types a keysym only through a key of the active layout, and drops it without a word
// when there is none; knowing the layout lets the program say so instead, and press the key
// that types a letter wherever the layout puts it.
class KeyboardLayout
{
public:
    virtual ~KeyboardLayout() = default;
    // False until the desktop has said which layout it uses.
    virtual bool isKnown() const = 0;
    // The evdev code of a key that types `keysym` in the active group on one of the levels the
    // desktop reaches by itself (plain, Shift, AltGr, Shift+AltGr); 0 when there is none or
    // the layout is not known.
    virtual int evdevCodeFor(std::uint32_t keysym) const = 0;
};
