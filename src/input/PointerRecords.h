#pragma once

#include "InputRecords.h"

#include <array>
#include <optional>

// The pointer records of the command language, built without touching the desktop.

// Gain applied to a relative move of the given length: 1.0 up to 2, rising linearly to 1.72
// at 8, then more slowly to its ceiling of 3.2 (reached at 26.5).
double pointerGain(double length);

// A relative move scaled by the gain of its length; nothing for (0, 0).
std::optional<InputRecord> relativeMoveRecord(int dx, int dy);

// One coordinate given as a fraction of the screen, clamped to 0..1 (NaN counts as 0) and
// scaled to the platform's absolute range 0..65535.
std::int32_t absoluteCoordinate(float fraction);
InputRecord absoluteMoveRecord(float x, float y);

InputRecord leftPressRecord();
InputRecord leftReleaseRecord();
std::array<InputRecord, 2> clickRecords(MouseButton button);

// The delta is passed on unscaled: 120 is one notch, positive is up (vertical) or right.
InputRecord wheelRecord(int delta, bool horizontal);
