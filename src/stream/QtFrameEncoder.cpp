#include "QtFrameEncoder.h"

#include "ScreenFrame.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

bool QtFrameEncoder::prepare(const ScreenPixels &picture, int slot)
{
    if (slot < 0 || slot >= slotCount)
        return false;
    const bool usable = !picture.isNull() && picture.width > 0 && picture.height > 0;
    m_prepared[static_cast<std::size_t>(slot)] = usable ? picture : ScreenPixels{};
    return usable;
}

QByteArray QtFrameEncoder::encodePrepared(int slot, int quality)
{
    if (slot < 0 || slot >= slotCount)
        return {};
    const ScreenPixels picture = m_prepared[static_cast<std::size_t>(slot)];
    if (picture.isNull())
        return {};
    // RGB32 rather than premultiplied ARGB: grabbers leave the fourth byte as the platform does
    // (often 0), which as premultiplied alpha would mean "fully transparent".
    const QImage image(picture.data, picture.width, picture.height, picture.bytesPerLine,
                       QImage::Format_RGB32);
    QByteArray frame(ScreenFrame::headerSize, '\0');
    QBuffer buffer(&frame);
    buffer.open(QIODevice::ReadWrite);
    buffer.seek(ScreenFrame::headerSize);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(quality);
    if (!writer.write(image) || frame.size() <= ScreenFrame::headerSize)
        return {};
    buffer.close();
    ScreenFrame::writeHeader(frame.data(),
                             static_cast<quint32>(frame.size() - ScreenFrame::headerSize));
    return frame;
}
