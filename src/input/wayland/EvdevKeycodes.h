#pragma once

#include <cstdint>

// Linux evdev codes for what the input records carry, as the desktop portal takes them. Pure
// lookups, no desktop needed.

// The evdev code of the key a virtual-key code names, or 0 for codes the command language
// never produces. Letters and digits give the key at that place on a US keyboard, which is
// what a shortcut means when the desktop's layout is not known.
int evdevKeycodeForVirtualKey(std::uint16_t virtualKey);
