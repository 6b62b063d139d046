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
    const auto now = std::chrono::steady_clock::now();
    const bool onlyChanges = request.onlyChanges && now - m_lastWholeRead < wholeReadInterval;
    X11ScreenCapture::Pixels picture;
    // Rows of the source read again, or of the output where the server scaled.
    RowSpans rowsRead;
    bool scaledByServer = false;
    if (scaling && !request.averaging) {
        // Pixels are dropped by the server: only those kept cross over.
        picture = m_capture.captureNearest(request.sourceX, request.sourceY, request.sourceWidth,
                                           request.sourceHeight, request.outputWidth,
                                           request.outputHeight, request.buffer,
                                           onlyChanges ? &rowsRead : nullptr);
        scaledByServer = picture.data != nullptr;
    }
    if (!scaledByServer) {
        rowsRead = RowSpans::all(request.sourceHeight);
        if (!scaling) {
            picture = m_capture.capture(request.sourceX, request.sourceY, request.sourceWidth,
                                        request.sourceHeight, request.buffer, {},
                                        onlyChanges ? &rowsRead : nullptr);
        } else {
            picture = grabScaled(request, onlyChanges, rowsRead);
        }
        if (!picture.data)
            return {};
    }
    m_lastSource = {request.sourceX, request.sourceY, request.sourceWidth, request.sourceHeight};
    if (!onlyChanges ||
        rowsRead.covers(scaledByServer ? request.outputHeight : request.sourceHeight))
        m_lastWholeRead = now;

    m_pointerDrawn = false;
    if (request.drawPointer && m_pointer.read(m_capture.display())) {
        const X11PointerReader::State &pointer = m_pointer.state();
        const RowSpans::Span drawn =
            m_overlay.draw(m_pointer.picture(), pointer.x, pointer.y, picture.data,
                           picture.bytesPerLine, picture.width, picture.height, request.sourceX,
                           request.sourceY, double(request.outputWidth) / request.sourceWidth,
                           double(request.outputHeight) / request.sourceHeight);
        m_pointerDrawn = true;
        // The next picture in this buffer must not keep the pointer where it stands now.
        if (!scaling || scaledByServer)
            m_capture.markStale(request.buffer, drawn.top, drawn.bottom);
        else
            m_scaled[static_cast<std::size_t>(request.buffer)].stale.add(drawn.top, drawn.bottom);
    }
    return {picture.data, picture.bytesPerLine, picture.width, picture.height};
}

X11ScreenCapture::Pixels X11ScreenGrabber::grabScaled(const GrabRequest &request, bool onlyChanges,
                                                      RowSpans &rowsRead)
{
    ScaledPicture &target = m_scaled[static_cast<std::size_t>(request.buffer)];
    const std::ptrdiff_t bytesPerLine = std::ptrdiff_t(request.outputWidth) * 4;
    if (!target.valid || !target.shape.sameShapeAs(request)) {
        target.valid = false;
        target.pixels.resize(static_cast<std::size_t>(bytesPerLine) *
                             static_cast<std::size_t>(request.outputHeight));
    }
    const X11ScreenCapture::Pixels scaled{target.pixels.data(), bytesPerLine, request.outputWidth,
                                          request.outputHeight};

    // Read whole, the picture is scaled band by band as the capture arrives, beside the
    // server's copying.
    ArgbRowScaler scaler(target.pixels.data(), bytesPerLine, request.outputWidth,
                         request.outputHeight, request.averaging);
    bool refused = false;
    const X11ScreenCapture::Pixels source = m_capture.capture(
        request.sourceX, request.sourceY, request.sourceWidth, request.sourceHeight,
        scaleSourceSlot,
        [&](const X11ScreenCapture::Pixels &arrived, int rows) {
            refused = refused || !scaler.sourceRowsArrived(arrived.data, arrived.bytesPerLine,
                                                           arrived.width, arrived.height, rows);
        },
        onlyChanges ? &rowsRead : nullptr);
    const bool wasValid = target.valid;
    target.valid = false;
    if (!source.data || refused)
        return {};

    if (rowsRead.covers(request.sourceHeight)) {
        if (!scaler.finished())
            return {};
        // What changed is not known: the other buffer's picture is scaled anew next time.
        for (ScaledPicture &other : m_scaled)
            other.valid = false;
    } else {
        RowSpans changed;
        for (const RowSpans::Span &span : rowsRead.spans()) {
            const RowSpans::Span rows = targetRowsReading(
                span.top, span.bottom, request.sourceHeight, request.outputHeight);
            changed.add(rows.top, rows.bottom);
        }
        for (ScaledPicture &each : m_scaled)
            each.stale.add(changed);
        const RowSpans toScale = wasValid ? target.stale : RowSpans::all(request.outputHeight);
        for (const RowSpans::Span &span : toScale.spans()) {
            if (!scaleArgbRows(source.data, source.bytesPerLine, source.width, source.height,
                               target.pixels.data(), bytesPerLine, request.outputWidth,
                               request.outputHeight, span.top, span.bottom, request.averaging))
                return {};
        }
    }
    target.valid = true;
    target.shape = request;
    target.stale.clear();
    return scaled;
}

DesktopRect X11ScreenGrabber::desktopRect()
{
    return m_capture.rootRect();
}

MonitorList *X11ScreenGrabber::monitorList()
{
    if (!m_monitors) {
        Display *display = m_capture.display();
        if (!display)
            return nullptr;
        m_monitors = std::make_unique<X11MonitorList>(display);
    }
    return m_monitors.get();
}

bool X11ScreenGrabber::changedSinceLastGrab()
{
    if (m_lastSource.isEmpty() ? m_capture.damagedSinceLastCapture()
                               : m_capture.damagedSinceLastCapture(m_lastSource))
        return true;
    if (!m_pointerDrawn)
        return false;
    // The pointer is no part of the root's contents: DAMAGE does not see it move.
    return m_pointer.changedSinceRead(m_capture.display());
}
