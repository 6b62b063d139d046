/*
 * Translates virtual-key codes into evdev key codes by pure lookup. Ranges are tried first,
 * letters and function keys through arrays and digits by arithmetic, and the remaining codes go
 * through a switch. A code without an entry gives 0, which PortalInputSink::sendKeyboard takes as
 * nothing to press.
 */
#include "EvdevKeycodes.h"

#include <linux/input-event-codes.h>

int evdevKeycodeForVirtualKey(std::uint16_t vk)
{
    // Letters in the order of their virtual keys (A to Z), which is not the order of the rows.
    static constexpr int letters[26] = {
        KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
        KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    // An array is needed because the evdev codes do not form one run: F10 is 68 but F11 is 87.
    static constexpr int functionKeys[12] = {KEY_F1, KEY_F2, KEY_F3, KEY_F4,  KEY_F5,  KEY_F6,
                                             KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12};
    if (vk >= 'A' && vk <= 'Z')
        return letters[vk - 'A'];
    // Handled apart because evdev numbers 0 after 9, while virtual keys number it before 1.
    if (vk == '0')
        return KEY_0;
    // KEY_1 to KEY_9 are consecutive, so '3' gives KEY_1 + 2, which is KEY_3.
    if (vk >= '1' && vk <= '9')
        return KEY_1 + (vk - '1');
    if (vk >= 0x70 && vk <= 0x7B)
        return functionKeys[vk - 0x70];
    switch (vk) {
    case 0x08:
        return KEY_BACKSPACE;
    case 0x09:
        return KEY_TAB;
    case 0x0D:
        return KEY_ENTER;
    // The code that names no side shares the left key's entry; 0x11 and 0x12 below do the same.
    case 0x10:
    case 0xA0:
        return KEY_LEFTSHIFT;
    case 0xA1:
        return KEY_RIGHTSHIFT;
    case 0x11:
    case 0xA2:
        return KEY_LEFTCTRL;
    case 0xA3:
        return KEY_RIGHTCTRL;
    case 0x12:
    case 0xA4:
        return KEY_LEFTALT;
    case 0xA5:
        return KEY_RIGHTALT;
    case 0x13:
        return KEY_PAUSE;
    case 0x14:
        return KEY_CAPSLOCK;
    case 0x1B:
        return KEY_ESC;
    case 0x20:
        return KEY_SPACE;
    case 0x21:
        return KEY_PAGEUP;
    case 0x22:
        return KEY_PAGEDOWN;
    case 0x23:
        return KEY_END;
    case 0x24:
        return KEY_HOME;
    case 0x25:
        return KEY_LEFT;
    case 0x26:
        return KEY_UP;
    case 0x27:
        return KEY_RIGHT;
    case 0x28:
        return KEY_DOWN;
    case 0x2C:
        return KEY_SYSRQ; // the Print Screen key
    case 0x2D:
        return KEY_INSERT;
    case 0x2E:
        return KEY_DELETE;
    case 0x5B:
        return KEY_LEFTMETA;
    case 0x5C:
        return KEY_RIGHTMETA;
    case 0x5D:
        return KEY_COMPOSE; // the context-menu key of PC keyboards
    case 0x6F:
        return KEY_KPSLASH;
    case 0x90:
        return KEY_NUMLOCK;
    case 0x91:
        return KEY_SCROLLLOCK;
    case 0xAD:
        return KEY_MUTE;
    case 0xAE:
        return KEY_VOLUMEDOWN;
    case 0xAF:
        return KEY_VOLUMEUP;
    case 0xB0:
        return KEY_NEXTSONG;
    case 0xB1:
        return KEY_PREVIOUSSONG;
    case 0xB2:
        return KEY_STOPCD;
    case 0xB3:
        return KEY_PLAYPAUSE;
    // 0 is evdev's reserved code, so it cannot be confused with a real key.
    default:
        return 0;
    }
}
