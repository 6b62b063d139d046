#include "StreamScreenGrabber.h"

#include "ArgbScaler.h"

StreamScreenGrabber::StreamScreenGrabber(std::shared_ptr<const LatestFrame> frames)
    : m_frames(std::move(frames))
{}

bool StreamScreenGrabber::grab(const GrabRequest &request, std::uint8_t *pixels,
                               std::ptrdiff_t bytesPerLine)
{
    if (!pixels || request.outputWidth <= 0 || request.outputHeight <= 0)
        return false;
    bool scaled = false;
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
        scaled = scaleArgb(source, frame.bytesPerLine, width, height, pixels, bytesPerLine,
                           request.outputWidth, request.outputHeight, request.averaging);
    });
    return hadFrame && scaled;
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
