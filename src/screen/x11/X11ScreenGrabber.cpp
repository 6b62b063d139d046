#include "X11ScreenGrabber.h"

#include "ArgbScaler.h"

X11ScreenGrabber::X11ScreenGrabber(std::string displayName, X11ScreenCapture::Transfer transfer)
    : m_capture(std::move(displayName), transfer)
{}

ScreenPixels X11ScreenGrabber::grab(const GrabRequest &request)
{
    if (request.outputWidth <= 0 || request.outputHeight <= 0 || request.buffer < 0 ||
        request.buffer >= ScreenGrabber::bufferCount)
        return {};
    const bool scaling =
        request.outputWidth != request.sourceWidth || request.outputHeight != request.sourceHeight;
    X11ScreenCapture::Pixels picture;
    if (scaling && !request.averaging) {
        // Pixels are dropped by the server: only those kept cross over.
        picture = m_capture.captureNearest(request.sourceX, request.sourceY, request.sourceWidth,
                                           request.sourceHeight, request.outputWidth,
                                           request.outputHeight, request.buffer);
    }
    if (!picture.data) {
        if (!scaling) {
            picture = m_capture.capture(request.sourceX, request.sourceY, request.sourceWidth,
                                        request.sourceHeight, request.buffer);
        } else {
            std::vector<std::uint8_t> &scaled = m_scaled[static_cast<std::size_t>(request.buffer)];
            const std::ptrdiff_t bytesPerLine = std::ptrdiff_t(request.outputWidth) * 4;
            scaled.resize(static_cast<std::size_t>(bytesPerLine) *
                          static_cast<std::size_t>(request.outputHeight));
            // Scaled band by band as the capture arrives, beside the server's copying.
            ArgbRowScaler scaler(scaled.data(), bytesPerLine, request.outputWidth,
                                 request.outputHeight, request.averaging);
            bool refused = false;
            const X11ScreenCapture::Pixels source = m_capture.capture(
                request.sourceX, request.sourceY, request.sourceWidth, request.sourceHeight,
                scaleSourceSlot, [&](const X11ScreenCapture::Pixels &arrived, int rows) {
                    refused =
                        refused || !scaler.sourceRowsArrived(arrived.data, arrived.bytesPerLine,
                                                             arrived.width, arrived.height, rows);
                });
            if (source.data && !refused && scaler.finished())
                picture = {scaled.data(), bytesPerLine, request.outputWidth, request.outputHeight};
        }
        if (!picture.data)
            return {};
    }

    m_pointerDrawn = false;
    if (request.drawPointer && m_pointer.read(m_capture.display())) {
        const X11PointerReader::State &pointer = m_pointer.state();
        m_overlay.draw(m_pointer.picture(), pointer.x, pointer.y, picture.data,
                       picture.bytesPerLine, picture.width, picture.height, request.sourceX,
                       request.sourceY, double(request.outputWidth) / request.sourceWidth,
                       double(request.outputHeight) / request.sourceHeight);
        m_pointerDrawn = true;
    }
    return {picture.data, picture.bytesPerLine, picture.width, picture.height};
}

DesktopRect X11ScreenGrabber::desktopRect()
{
    return m_capture.rootRect();
}

bool X11ScreenGrabber::changedSinceLastGrab()
{
    if (m_capture.damagedSinceLastCapture())
        return true;
    if (!m_pointerDrawn)
        return false;
    // The pointer is no part of the root's contents: DAMAGE does not see it move.
    return m_pointer.changedSinceRead(m_capture.display());
}
