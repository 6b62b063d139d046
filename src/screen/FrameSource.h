#pragma once

#include <QByteArray>

// Produces one complete screen frame ("IMG:", 32-bit big-endian length, JPEG bytes) for
// the given stream profile (1 = high, 0 = low). An empty result means no frame this tick.
class FrameSource
{
public:
    virtual ~FrameSource() = default;
    virtual QByteArray nextFrame(int streamProfile) = 0;
};
