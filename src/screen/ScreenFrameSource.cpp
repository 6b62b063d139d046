#include "ScreenFrameSource.h"

#include "StreamGeometry.h"

#include <QGuiApplication>
#include <QScreen>

ScreenFrameSource::ScreenFrameSource(std::unique_ptr<ScreenGrabber> grabber)
    : m_grabber(std::move(grabber))
{}

QRect ScreenFrameSource::sourceRect() const
{
    const QScreen *screen =
        m_grabber->followsPrimaryScreen() ? QGuiApplication::primaryScreen() : nullptr;
    if (screen)
        return physicalSourceRect(screen->geometry(), screen->devicePixelRatio());
    const DesktopRect desktop = m_grabber->desktopRect();
    return {desktop.x, desktop.y, desktop.width, desktop.height};
}

QByteArray ScreenFrameSource::nextFrame(int streamProfile)
{
    const StreamSettings settings = streamSettingsFor(streamProfile);
    const QRect source = sourceRect();
    const QSize output = streamOutputSize(source.size(), settings.box);
    if (output.isEmpty())
        return {};
    // RGB32 rather than premultiplied ARGB: grabbers leave the fourth byte as the platform
    // does (often 0), which as premultiplied alpha would mean "fully transparent".
    if (m_image.size() != output)
        m_image = QImage(output, QImage::Format_RGB32);
    if (m_image.isNull())
        return {};

    const GrabRequest request{source.x(),     source.y(),      source.width(),    source.height(),
                              output.width(), output.height(), settings.averaging};
    if (!m_grabber->grab(request, m_image.bits(), m_image.bytesPerLine()))
        return {};
    return m_encoder.encodeFrame(m_image, settings.jpegQuality);
}
