#pragma once

#include "ScreenGrabber.h"

#include <QByteArray>

#include <memory>

// Turns a grabbed picture (32-bit pixels: blue, green, red, padding) into one screen frame:
// "IMG:", the JPEG's length, then a baseline JPEG with 4:2:0 chroma subsampling. The JPEG is
// written behind room left for the header, so the frame is never copied to be assembled.
//
// Encoding comes in two steps, so that the stream can split it over its two threads: prepare()
// does what needs nothing but the picture (the colour conversion), beside the encoding of the
// frame before, and encodePrepared() the rest. Each step is used from one thread at a time, and
// the two work on different slots.
class FrameEncoder
{
public:
    static constexpr int slotCount = ScreenGrabber::bufferCount;

    virtual ~FrameEncoder() = default;
    // Readies `picture` to be encoded from slot `slot` (0 to slotCount - 1). An encoder may keep
    // a view of the picture, which must then stay as it is until that slot is encoded. False when
    // the picture cannot be encoded (null, empty, too large); the slot then encodes to nothing.
    virtual bool prepare(const ScreenPixels &picture, int slot) = 0;
    // The frame of what was last prepared in `slot` at `quality` (0 to 100); empty when nothing
    // was prepared there or nothing was written.
    virtual QByteArray encodePrepared(int slot, int quality) = 0;

    // For an encoder whose frames build on each other (a video codec): how the next
    // encodePrepared() is to be made; called on its thread right before it. Frames that stand
    // alone (JPEG) need none of it.
    struct Steering
    {
        bool keyFrame = false;
        bool refine = false;
        qint64 bitsPerSecond = 0;
    };
    virtual void steer(const Steering &steering) { (void)steering; }

    // Both steps on the calling thread, in slot 0.
    QByteArray encodeFrame(const ScreenPixels &picture, int quality)
    {
        return prepare(picture, 0) ? encodePrepared(0, quality) : QByteArray();
    }
};

// TurboJPEG where the build found libjpeg-turbo's TurboJPEG library, Qt's JPEG writer otherwise.
std::unique_ptr<FrameEncoder> createFrameEncoder();
// H.264 frames (VideoFrame) through libavcodec where the build found it; null elsewhere.
std::unique_ptr<FrameEncoder> createVideoFrameEncoder();
