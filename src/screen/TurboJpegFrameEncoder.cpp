#include "TurboJpegFrameEncoder.h"

#include "ScreenFrame.h"

#include <climits>
#include <turbojpeg.h>

TurboJpegFrameEncoder::TurboJpegFrameEncoder() : m_handle(tjInitCompress()) {}

TurboJpegFrameEncoder::~TurboJpegFrameEncoder()
{
    if (m_handle)
        tjDestroy(static_cast<tjhandle>(m_handle));
}

QByteArray TurboJpegFrameEncoder::encodeFrame(const ScreenPixels &picture, int quality)
{
    if (!m_handle || picture.isNull() || picture.width <= 0 || picture.height <= 0 ||
        picture.bytesPerLine > INT_MAX)
        return {};
    // With NOREALLOC TurboJPEG takes the buffer to be exactly this large, whatever size it is
    // told, and never moves the JPEG elsewhere.
    const unsigned long capacity = tjBufSize(picture.width, picture.height, TJSAMP_420);
    if (capacity == static_cast<unsigned long>(-1) || capacity > INT_MAX)
        return {};
    QByteArray frame(ScreenFrame::headerSize + static_cast<qsizetype>(capacity), Qt::Uninitialized);
    auto *jpeg = reinterpret_cast<unsigned char *>(frame.data() + ScreenFrame::headerSize);
    unsigned long size = capacity;
    if (tjCompress2(static_cast<tjhandle>(m_handle), picture.data, picture.width,
                    static_cast<int>(picture.bytesPerLine), picture.height, TJPF_BGRX, &jpeg, &size,
                    TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0 ||
        size == 0 || size > capacity)
        return {};
    frame.resize(ScreenFrame::headerSize + static_cast<qsizetype>(size));
    ScreenFrame::writeHeader(frame.data(), static_cast<quint32>(size));
    return frame;
}
