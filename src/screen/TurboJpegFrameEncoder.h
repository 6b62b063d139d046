#pragma once

#include "FrameEncoder.h"

// Frames through libjpeg-turbo's TurboJPEG API, straight from the grabbed pixels into the frame's
// own buffer behind the header. The buffer has TurboJPEG's worst case for the picture's size;
// only the pages the JPEG fills are ever touched, so the rest costs address space, not memory.
class TurboJpegFrameEncoder : public FrameEncoder
{
public:
    TurboJpegFrameEncoder();
    ~TurboJpegFrameEncoder() override;
    TurboJpegFrameEncoder(const TurboJpegFrameEncoder &) = delete;
    TurboJpegFrameEncoder &operator=(const TurboJpegFrameEncoder &) = delete;

    QByteArray encodeFrame(const ScreenPixels &picture, int quality) override;

private:
    void *m_handle;
};
