#include "X11ScreenGrabber.h"

#include "ArgbScaler.h"

X11ScreenGrabber::X11ScreenGrabber(std::string displayName, X11ScreenCapture::Transfer transfer)
    : m_capture(std::move(displayName), transfer)
{}

bool X11ScreenGrabber::grab(const GrabRequest &request, std::uint8_t *pixels,
                            std::ptrdiff_t bytesPerLine)
{
    if (!pixels || request.outputWidth <= 0 || request.outputHeight <= 0)
        return false;
    const X11ScreenCapture::Pixels source = m_capture.capture(
        request.sourceX, request.sourceY, request.sourceWidth, request.sourceHeight);
    if (!source.data)
        return false;
    return scaleArgb(source.data, source.bytesPerLine, source.width, source.height, pixels,
                     bytesPerLine, request.outputWidth, request.outputHeight, request.averaging);
}

DesktopRect X11ScreenGrabber::desktopRect()
{
    return m_capture.rootRect();
}
