/*
 * Computes mouse records for moves, clicks and wheel turns from the numbers of a command. Relative
 * moves are scaled by a gain taken from their length and absolute ones are clamped to the screen;
 * each result depends on the arguments alone. Button and wheel records carry no Move flag and zero
 * coordinates, so they act where the pointer already is.
 */
#include "PointerRecords.h"

#include <algorithm>
#include <cmath>

double pointerGain(double length)
{
    if (length <= 2.0)
        return 1.0;
    if (length < 8.0)
        return (length - 2.0) * 0.12 + 1.0;
    return std::min((length - 8.0) * 0.08 + 1.72, 3.2);
}

std::optional<InputRecord> relativeMoveRecord(int dx, int dy)
{
    // One gain for the whole vector keeps its direction: (3, 4) has length 5 and gain 1.36, so
    // 4.08 and 5.44 round to (4, 5).
    const double length = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
    if (!(length > 0.0))
        return std::nullopt;
    const double gain = pointerGain(length);
    // |delta| * 3.2 stays well inside the 32-bit range only for |delta| < 2^31 / 3.2; larger
    // phone deltas saturate instead of wrapping into the opposite direction.
    const auto scale = [gain](int delta) {
        const double scaled = std::round(gain * delta);
        return static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
    };
    return InputRecord::mouse({scale(dx), scale(dy), 0, MouseFlag::Move});
}

std::int32_t absoluteCoordinate(float fraction)
{
    float clamped = 0.0f;
    if (fraction > 1.0f)
        clamped = 1.0f;
    else if (fraction > 0.0f) // also false for NaN
        clamped = fraction;
    // The cast drops the fraction: 0.5 gives 32767.5 and so 32767.
    return static_cast<std::int32_t>(clamped * 65535.0f);
}

InputRecord absoluteMoveRecord(float x, float y)
{
    return InputRecord::mouse(
        {absoluteCoordinate(x), absoluteCoordinate(y), 0, MouseFlag::Move | MouseFlag::Absolute});
}

InputRecord leftPressRecord()
{
    return InputRecord::mouse({0, 0, 0, MouseFlag::LeftDown});
}

InputRecord leftReleaseRecord()
{
    return InputRecord::mouse({0, 0, 0, MouseFlag::LeftUp});
}

std::array<InputRecord, 2> clickRecords(MouseButton button)
{
    std::uint32_t down = MouseFlag::LeftDown;
    std::uint32_t up = MouseFlag::LeftUp;
    switch (button) {
    case MouseButton::Left:
        break;
    case MouseButton::Right:
        down = MouseFlag::RightDown;
        up = MouseFlag::RightUp;
        break;
    case MouseButton::Middle:
        down = MouseFlag::MiddleDown;
        up = MouseFlag::MiddleUp;
        break;
    }
    return {InputRecord::mouse({0, 0, 0, down}), InputRecord::mouse({0, 0, 0, up})};
}

InputRecord wheelRecord(int delta, bool horizontal)
{
    // A negative delta keeps its bit pattern in the unsigned field: -120 is stored as 4294967176,
    // and the sink casts it back to a signed value.
    return InputRecord::mouse({0, 0, static_cast<std::uint32_t>(delta),
                               horizontal ? MouseFlag::HWheel : MouseFlag::Wheel});
}
