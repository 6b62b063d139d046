#include "FrameEncoder.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

QByteArray buildScreenFrame(QByteArrayView jpeg)
{
    if (jpeg.isEmpty())
        return {};
    QByteArray frame;
    frame.reserve(jpeg.size() + 8);
    frame.append("IMG:", 4);
    char length[4];
    qToBigEndian(static_cast<quint32>(jpeg.size()), length);
    frame.append(length, 4);
    frame.append(jpeg);
    return frame;
}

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
    return buildScreenFrame(encodeJpeg(image, quality));
}
