#include "ScreenFrameSource.h"

#include "StreamGeometry.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Blackens the pixels of a picture of `source` (scaled to the picture's size) whose centres fall
// on no monitor: the gaps of a bounding box around monitors of different sizes.
void blackOutsideMonitors(const ScreenPixels &picture, const QRect &source,
                          const std::vector<Monitor> &monitors)
{
    if (monitors.empty())
        return;
    const DesktopRect area{source.x(), source.y(), source.width(), source.height()};
    for (const Monitor &m : monitors) {
        // The common case: the picture is one monitor or lies inside one.
        if (m.rect.x <= area.x && m.rect.y <= area.y &&
            m.rect.x + m.rect.width >= area.x + area.width &&
            m.rect.y + m.rect.height >= area.y + area.height)
            return;
    }
    auto *pixels = const_cast<std::uint8_t *>(picture.data);
    const double scaleX = double(area.width) / picture.width;
    const double scaleY = double(area.height) / picture.height;
    // The output column whose centre is the first at or past desktop column `x`.
    const auto column = [&](int x) {
        const double c = (x - area.x) / scaleX - 0.5;
        return std::clamp(static_cast<int>(std::ceil(c)), 0, picture.width);
    };
    std::vector<std::pair<int, int>> covered;
    for (int row = 0; row < picture.height; ++row) {
        const int y = area.y + static_cast<int>((row + 0.5) * scaleY);
        covered.clear();
        for (const Monitor &m : monitors) {
            if (y >= m.rect.y && y < m.rect.y + m.rect.height)
                covered.emplace_back(column(m.rect.x), column(m.rect.x + m.rect.width));
        }
        std::sort(covered.begin(), covered.end());
        std::uint8_t *line = pixels + row * picture.bytesPerLine;
        int from = 0;
        for (const auto &[left, right] : covered) {
            if (left > from)
                std::memset(line + std::ptrdiff_t(from) * 4, 0, std::size_t(left - from) * 4);
            from = std::max(from, right);
        }
        if (from < picture.width)
            std::memset(line + std::ptrdiff_t(from) * 4, 0, std::size_t(picture.width - from) * 4);
    }
}

} // namespace

ScreenFrameSource::ScreenFrameSource(std::unique_ptr<ScreenGrabber> grabber,
                                     std::unique_ptr<FrameEncoder> encoder,
                                     std::shared_ptr<ScreenSelection> selection)
    : m_grabber(std::move(grabber)), m_encoder(std::move(encoder)),
      m_selection(std::move(selection))
{}

QRect ScreenFrameSource::primaryScreenRect()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return physicalSourceRect(screen->geometry(), screen->devicePixelRatio());
    return {};
}

QRect ScreenFrameSource::chosenSource(const FrameRequest &request)
{
    m_monitors.clear();
    // A grabber that sees a picture of its own (a screen-cast stream of the monitor the user
    // chose) grabs that, whatever the toolkit's primary screen is.
    if (!m_grabber->followsPrimaryScreen())
        return {};
    MonitorList *list = m_selection ? m_grabber->monitorList() : nullptr;
    if (!list)
        return request.source;
    m_monitors = list->monitors();
    const std::optional<DesktopPoint> pointer =
        m_selection->followsPointer() ? list->pointer() : std::nullopt;
    const DesktopRect desktop = m_monitors.empty() ? m_grabber->desktopRect() : DesktopRect{};
    const DesktopRect area = m_selection->areaIn(m_monitors, pointer, desktop).rect;
    return {area.x, area.y, area.width, area.height};
}

ScreenPixels ScreenFrameSource::picture(const FrameRequest &request)
{
    QRect source = chosenSource(request);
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
    // A new layout may leave the same rectangle with other parts of it black or not.
    const bool sameAsLast =
        m_lastGrab && m_lastGrab->sameShapeAs(grab) && m_lastMonitors == m_monitors;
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
    blackOutsideMonitors(pixels, source, m_monitors);
    m_lastGrab = grab;
    m_lastMonitors = m_monitors;
    const qint64 grabbing = clock.nsecsElapsed();

    // The colour conversion goes to whichever thread has room for it: here, beside the
    // compression of the frame before, unless grabbing is already the slower step (a large
    // screen scaled down), where it would hold up every frame.
    bool &prepared = m_preparedWithPicture[static_cast<std::size_t>(request.buffer)];
    prepared = grabbing + m_preparing.load(std::memory_order_relaxed) <=
               m_compressing.load(std::memory_order_relaxed);
    if (prepared && !prepare(pixels, request))
        return {};
    return pixels;
}

bool ScreenFrameSource::noticeNewPictures(std::function<void()> notice)
{
    return m_grabber->noticeNewPictures(std::move(notice));
}

bool ScreenFrameSource::prepare(const ScreenPixels &picture, const FrameRequest &request)
{
    QElapsedTimer clock;
    clock.start();
    FrameEncoder *&by = m_preparedBy[static_cast<std::size_t>(request.buffer)];
    by = m_encoder.get();
    if (request.video && m_videoEncoder && m_videoEncoder->prepare(picture, request.buffer))
        by = m_videoEncoder.get();
    const bool prepared = by != m_encoder.get() || m_encoder->prepare(picture, request.buffer);
    m_preparing.store(clock.nsecsElapsed(), std::memory_order_relaxed);
    return prepared;
}

QByteArray ScreenFrameSource::encode(const ScreenPixels &picture, const FrameRequest &request)
{
    if (request.buffer < 0 || request.buffer >= ScreenGrabber::bufferCount)
        return {};
    if (!m_preparedWithPicture[static_cast<std::size_t>(request.buffer)] &&
        !prepare(picture, request))
        return {};
    FrameEncoder *encoder = m_preparedBy[static_cast<std::size_t>(request.buffer)];
    if (encoder != m_encoder.get())
        encoder->steer({request.keyFrame, request.refine, request.videoBitsPerSecond});
    QElapsedTimer clock;
    clock.start();
    QByteArray frame = encoder->encodePrepared(
        request.buffer, streamSettingsFor(request.streamProfile).jpegQuality);
    m_compressing.store(clock.nsecsElapsed(), std::memory_order_relaxed);
    return frame;
}
