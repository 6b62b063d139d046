#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QImage;

// Turns images into screen frames with Qt's JPEG writer. Keeps its JPEG buffer between
// calls so that steady streaming does not reallocate it every tick.
class FrameEncoder
{
public:
    // The JPEG bytes of `image` at `quality` (0 to 100); empty when the writer wrote
    // nothing. Valid until the next call.
    const QByteArray &encodeJpeg(const QImage &image, int quality);
    // A complete frame, or empty when there is nothing to send.
    QByteArray encodeFrame(const QImage &image, int quality);

private:
    QByteArray m_jpeg;
};
