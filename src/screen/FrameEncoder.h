#pragma once

#include "ScreenGrabber.h"

#include <QByteArray>

#include <memory>

// Turns a grabbed picture (32-bit pixels: blue, green, red, padding) into one screen frame:
// "IMG:", the JPEG's length, then a baseline JPEG with 4:2:0 chroma subsampling. The JPEG is
// written behind room left for the header, so the frame is never copied to be assembled. An
// encoder is used from one thread at a time.
class FrameEncoder
{
public:
    virtual ~FrameEncoder() = default;
    // The frame at `quality` (0 to 100); empty when the picture is null or nothing was written.
    virtual QByteArray encodeFrame(const ScreenPixels &picture, int quality) = 0;
};

// TurboJPEG where the build found libjpeg-turbo's TurboJPEG library, Qt's JPEG writer otherwise.
std::unique_ptr<FrameEncoder> createFrameEncoder();
