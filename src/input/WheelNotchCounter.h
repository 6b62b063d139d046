#pragma once

// Turns wheel deltas (120 units a notch, as the phone sends them) into whole notches for one
// wheel axis. X11 (button clicks) and the desktop portal (discrete axis steps) know only whole
// notches, so a part of a notch is carried over to the next delta in the same direction;
// turning the other way drops it, so a reversal acts at once. One delta gives at most
// maxNotches, so a hostile delta cannot flood the server; the excess is dropped.
class WheelNotchCounter
{
public:
    static constexpr int unitsPerNotch = 120;
    static constexpr int maxNotches = 50;

    // Signed notch count for this delta: positive is up (vertical) or right (horizontal).
    int add(int delta);
    int remainder() const { return m_remainder; }

private:
    int m_remainder = 0;
};
