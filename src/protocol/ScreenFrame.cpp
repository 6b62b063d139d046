#include "ScreenFrame.h"

#include <QtEndian>

#include <cstring>

namespace ScreenFrame {

void writeHeader(char *out, quint32 jpegSize)
{
    std::memcpy(out, tag, tagSize);
    qToBigEndian(jpegSize, out + tagSize);
}

QByteArray build(QByteArrayView jpeg)
{
    if (jpeg.isEmpty())
        return {};
    QByteArray frame(headerSize + jpeg.size(), Qt::Uninitialized);
    writeHeader(frame.data(), static_cast<quint32>(jpeg.size()));
    std::memcpy(frame.data() + headerSize, jpeg.data(), static_cast<std::size_t>(jpeg.size()));
    return frame;
}

quint32 readLength(const char *header)
{
    return qFromBigEndian<quint32>(header + tagSize);
}

} // namespace ScreenFrame
