#pragma once

#include "FrameSource.h"
#include "ScreenFrame.h"

// A frame source that makes the same frame every time, for tests where the stream's timing and
// back-pressure matter rather than the picture. Its two steps only read what it was given, so
// the stream's two threads may call them at once.
class FixedFrameSource : public FrameSource
{
public:
    explicit FixedFrameSource(const QByteArray &jpeg) : m_frame(ScreenFrame::build(jpeg)) {}

    ScreenPixels picture(const FrameRequest &) override { return {m_pixel, 4, 1, 1}; }
    QByteArray encode(const ScreenPixels &, const FrameRequest &) override { return m_frame; }

private:
    const QByteArray m_frame;
    const std::uint8_t m_pixel[4] = {};
};
