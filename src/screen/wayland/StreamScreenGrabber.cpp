#include "StreamScreenGrabber.h"

#include "ArgbScaler.h"

StreamScreenGrabber::StreamScreenGrabber(std::shared_ptr<const LatestFrame> frames,
                                         std::shared_ptr<void> streamHold)
    : m_frames(std::move(frames)), m_streamHold(std::move(streamHold))
{}

ScreenPixels StreamScreenGrabber::grab(const GrabRequest &request)
{
    if (request.outputWidth <= 0 || request.outputHeight <= 0 || request.buffer < 0 ||
        request.buffer >= ScreenGrabber::bufferCount)
        return {};
    std::vector<std::uint8_t> &buffer = m_buffers[static_cast<std::size_t>(request.buffer)];
    const std::ptrdiff_t bytesPerLine = std::ptrdiff_t(request.outputWidth) * 4;
    buffer.resize(static_cast<std::size_t>(bytesPerLine) *
                  static_cast<std::size_t>(request.outputHeight));
    bool scaled = false;
    std::uint64_t sequence = 0;
    const bool hadFrame = m_frames->read([&](const LatestFrame::Frame &frame) {
        // The stream may have changed size since the caller asked for the rectangle; a
        // rectangle that no longer fits takes the whole frame.
        int x = request.sourceX;
        int y = request.sourceY;
        int width = request.sourceWidth;
        int height = request.sourceHeight;
        if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > frame.width ||
            y + height > frame.height) {
            x = 0;
            y = 0;
            width = frame.width;
            height = frame.height;
        }
        const std::uint8_t *source = frame.pixels.data() + y * frame.bytesPerLine + x * 4;
        scaled = scaleArgb(source, frame.bytesPerLine, width, height, buffer.data(), bytesPerLine,
                           request.outputWidth, request.outputHeight, request.averaging);
        sequence = frame.sequence;
    });
    if (!hadFrame || !scaled)
        return {};
    m_lastSequence = sequence;
    return {buffer.data(), bytesPerLine, request.outputWidth, request.outputHeight};
}

DesktopRect StreamScreenGrabber::desktopRect()
{
    DesktopRect rect;
    m_frames->read([&](const LatestFrame::Frame &frame) {
        rect.width = frame.width;
        rect.height = frame.height;
    });
    return rect;
}

bool StreamScreenGrabber::changedSinceLastGrab()
{
    return m_frames->sequence() != m_lastSequence;
}

bool StreamScreenGrabber::noticeNewPictures(std::function<void()> notice)
{
    // The watch goes with the grabber: its buffers are then no longer read, and no notice comes
    // for them.
    m_watch = m_frames->watch(std::move(notice));
    return true;
}
