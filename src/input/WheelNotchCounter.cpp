/*
 * Splits the carried remainder plus each new delta into whole notches and a new remainder: 100 and
 * then 100 return 0 and then 1, with 80 carried.
 */
#include "WheelNotchCounter.h"

#include <cstdint>

int WheelNotchCounter::add(int delta)
{
    if ((delta > 0 && m_remainder < 0) || (delta < 0 && m_remainder > 0))
        m_remainder = 0;
    // Summed in 64 bits, because a remainder added to a delta near the int limits would overflow.
    const std::int64_t total = std::int64_t{m_remainder} + delta;
    std::int64_t notches = total / unitsPerNotch;
    m_remainder = static_cast<int>(total % unitsPerNotch);
    if (notches > maxNotches || notches < -maxNotches) {
        notches = notches > 0 ? maxNotches : -maxNotches;
        m_remainder = 0;
    }
    return static_cast<int>(notches);
}
