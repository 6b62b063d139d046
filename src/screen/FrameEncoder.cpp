#include "FrameEncoder.h"

#include "ScreenFrame.h"

#include <QBuffer>
#include <QImage>

const QByteArray &FrameEncoder::encodeJpeg(const QImage &image, int quality)
{
    // resize(0) keeps the capacity that earlier frames grew.
    m_jpeg.resize(0);
    QBuffer buffer(&m_jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", quality))
        m_jpeg.resize(0);
    return m_jpeg;
}

QByteArray FrameEncoder::encodeFrame(const QImage &image, int quality)
{
    return ScreenFrame::build(encodeJpeg(image, quality));
}
