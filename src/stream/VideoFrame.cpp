#include "VideoFrame.h"

#include <QtEndian>

#include <cstring>

namespace VideoFrame {

QByteArray build(const Header &header, QByteArrayView accessUnit)
{
    if (accessUnit.isEmpty())
        return {};
    QByteArray frame(headerSize + accessUnit.size(), Qt::Uninitialized);
    char *out = frame.data();
    std::memcpy(out, tag, tagSize);
    out[4] = char((header.keyFrame ? keyFlag : 0) | (header.refining ? refiningFlag : 0));
    out[5] = out[6] = out[7] = 0;
    qToBigEndian(header.sequence, out + 8);
    qToBigEndian(header.timestampUs, out + 12);
    std::memcpy(out + headerSize, accessUnit.data(), std::size_t(accessUnit.size()));
    return frame;
}

bool isVideoFrame(QByteArrayView frame)
{
    return frame.size() >= tagSize && std::memcmp(frame.data(), tag, tagSize) == 0;
}

std::optional<Header> readHeader(QByteArrayView frame)
{
    if (frame.size() <= headerSize || !isVideoFrame(frame))
        return std::nullopt;
    Header header;
    header.keyFrame = (quint8(frame[4]) & keyFlag) != 0;
    header.refining = (quint8(frame[4]) & refiningFlag) != 0;
    header.sequence = qFromBigEndian<quint32>(frame.data() + 8);
    header.timestampUs = qFromBigEndian<quint64>(frame.data() + 12);
    return header;
}

} // namespace VideoFrame
