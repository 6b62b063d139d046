#pragma once

#include "ScreenGrabber.h"

#include <QByteArray>
#include <QRect>

#include <functional>
#include <memory>

// What the stream asks one frame to be.
struct FrameRequest
{
    int streamProfile = 1; // 1 (or any non-zero value) high, 0 low
    // The desktop rectangle to show, in physical pixels; empty: the grabber's whole desktop.
    // Worked out on the GUI thread, which alone may ask the toolkit about screens.
    QRect source;
    // A frame even when nothing changed since the last one: a phone that just asked for the
    // stream or a profile, or has waited a second, gets one.
    bool force = false;
    // Which buffer the picture goes to (0 to ScreenGrabber::bufferCount - 1); set by the
    // pipeline so that a picture being encoded is never grabbed over.
    int buffer = 0;
    // For a link that decodes video: the frame is one of an H.264 stream, where each frame
    // builds on the one before, rather than a JPEG of its own.
    bool video = false;
    // A frame the decoder can start from: the link's first, one after a frame was lost, or one
    // its page asked for.
    bool keyFrame = false;
    // The screen stood still: the picture is encoded at a high quality, sharpening what the
    // frames of a changing screen left soft.
    bool refine = false;
    // What the video may take of the link, in bits a second.
    qint64 videoBitsPerSecond = 0;
};

// Makes screen frames in two steps that may run on two threads, one frame behind the other: the
// picture (grab, scale, pointer) and its encoding into a frame ("IMG:", 32-bit big-endian
// length, JPEG bytes).
class FrameSource
{
public:
    virtual ~FrameSource() = default;
    // The picture for `request`, valid until the next picture into the same buffer. Null when
    // there is no frame this time: nothing changed and none was forced, or nothing could be
    // grabbed. Always called from one thread at a time.
    virtual ScreenPixels picture(const FrameRequest &request) = 0;
    // The frame of a picture that picture() returned for `request`; empty when it could not be
    // encoded. Always called from one thread at a time, which may be another than picture()'s.
    virtual QByteArray encode(const ScreenPixels &picture, const FrameRequest &request) = 0;
    // Whether the source tells of each new picture there is to show, as
    // ScreenGrabber::noticeNewPictures() says; false where its pictures are looked for on each
    // request. Asked once, before the first picture, on the thread that made the source.
    virtual bool noticeNewPictures(std::function<void()> notice)
    {
        (void)notice;
        return false;
    }

    // Both steps on the calling thread.
    QByteArray nextFrame(const FrameRequest &request)
    {
        const ScreenPixels pixels = picture(request);
        return pixels.isNull() ? QByteArray() : encode(pixels, request);
    }
};

// Makes the frame source of one stream. Each stream gets a source of its own, made when it starts
// and gone when it ends, so that nothing of one stream reaches the next.
using FrameSourceFactory = std::function<std::unique_ptr<FrameSource>()>;
