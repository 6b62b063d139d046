#pragma once

#include "InputRecords.h"

#include <cstdint>
#include <linux/input-event-codes.h>

// Linux evdev codes for what the input records carry, as the desktop portal takes them. Pure
// lookups, no desktop needed.

// The evdev code of the key a virtual-key code names, or 0 for codes the command language
// never produces. Letters and digits give the key at that place on a US keyboard, which is
// what a shortcut means when the desktop's layout is not known.
int evdevKeycodeForVirtualKey(std::uint16_t virtualKey);

// Hands `setButton(evdevButton, down)` each press and release a mouse record's flags carry, in the
// order the platform reads them.
template <typename SetButton> void forEachButtonChange(std::uint32_t flags, SetButton &&setButton)
{
    const struct
    {
        std::uint32_t flag;
        int button;
        bool down;
    } buttons[] = {
        {MouseFlag::LeftDown, BTN_LEFT, true},     {MouseFlag::LeftUp, BTN_LEFT, false},
        {MouseFlag::RightDown, BTN_RIGHT, true},   {MouseFlag::RightUp, BTN_RIGHT, false},
        {MouseFlag::MiddleDown, BTN_MIDDLE, true}, {MouseFlag::MiddleUp, BTN_MIDDLE, false},
    };
    for (const auto &b : buttons) {
        if (flags & b.flag)
            setButton(b.button, b.down);
    }
}
