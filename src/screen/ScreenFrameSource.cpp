#include "ScreenFrameSource.h"

#include "StreamGeometry.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

ScreenFrameSource::ScreenFrameSource(std::unique_ptr<ScreenGrabber> grabber,
                                     std::unique_ptr<FrameEncoder> encoder)
    : m_grabber(std::move(grabber)), m_encoder(std::move(encoder))
{}

QRect ScreenFrameSource::primaryScreenRect()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return physicalSourceRect(screen->geometry(), screen->devicePixelRatio());
    return {};
}

ScreenPixels ScreenFrameSource::picture(const FrameRequest &request)
{
    // A grabber that sees a picture of its own (a screen-cast stream of the monitor the user
    // chose) grabs that, whatever the toolkit's primary screen is.
    QRect source = m_grabber->followsPrimaryScreen() ? request.source : QRect();
    if (source.isEmpty()) {
        const DesktopRect desktop = m_grabber->desktopRect();
        source = QRect(desktop.x, desktop.y, desktop.width, desktop.height);
    }
    const StreamSettings settings = streamSettingsFor(request.streamProfile);
    const QSize output = streamOutputSize(source.size(), settings.box);
    if (output.isEmpty())
        return {};

    GrabRequest grab;
    grab.sourceX = source.x();
    grab.sourceY = source.y();
    grab.sourceWidth = source.width();
    grab.sourceHeight = source.height();
    grab.outputWidth = output.width();
    grab.outputHeight = output.height();
    grab.averaging = settings.averaging;
    grab.buffer = request.buffer;
    const bool sameAsLast = m_lastGrab && m_lastGrab->sameShapeAs(grab);
    if (!request.force && sameAsLast && !m_grabber->changedSinceLastGrab())
        return {};
    if (request.buffer < 0 || request.buffer >= ScreenGrabber::bufferCount)
        return {};
    // A forced frame is read whole: it is what a phone starts from.
    grab.onlyChanges = sameAsLast && !request.force;
    QElapsedTimer clock;
    clock.start();
    const ScreenPixels pixels = m_grabber->grab(grab);
    // A failed grab shows nothing: the next one must not be skipped as unchanged.
    if (pixels.isNull()) {
        m_lastGrab.reset();
        return {};
    }
    m_lastGrab = grab;
    const qint64 grabbing = clock.nsecsElapsed();

    // The colour conversion goes to whichever thread has room for it: here, beside the
    // compression of the frame before, unless grabbing is already the slower step (a large
    // screen scaled down), where it would hold up every frame.
    bool &prepared = m_preparedWithPicture[static_cast<std::size_t>(request.buffer)];
    prepared = grabbing + m_preparing.load(std::memory_order_relaxed) <=
               m_compressing.load(std::memory_order_relaxed);
    if (prepared && !prepare(pixels, request.buffer))
        return {};
    return pixels;
}

bool ScreenFrameSource::prepare(const ScreenPixels &picture, int buffer)
{
    QElapsedTimer clock;
    clock.start();
    const bool prepared = m_encoder->prepare(picture, buffer);
    m_preparing.store(clock.nsecsElapsed(), std::memory_order_relaxed);
    return prepared;
}

QByteArray ScreenFrameSource::encode(const ScreenPixels &picture, const FrameRequest &request)
{
    if (request.buffer < 0 || request.buffer >= ScreenGrabber::bufferCount)
        return {};
    if (!m_preparedWithPicture[static_cast<std::size_t>(request.buffer)] &&
        !prepare(picture, request.buffer))
        return {};
    QElapsedTimer clock;
    clock.start();
    QByteArray frame = m_encoder->encodePrepared(
        request.buffer, streamSettingsFor(request.streamProfile).jpegQuality);
    m_compressing.store(clock.nsecsElapsed(), std::memory_order_relaxed);
    return frame;
}
