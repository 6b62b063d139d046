#pragma once

#include "FrameEncoder.h"

#include <array>
#include <cstdint>
#include <vector>

// Frames through libjpeg-turbo's TurboJPEG API into the frame's own buffer behind the header.
// Preparing converts the picture to the JPEG's own colours, full-range YCbCr with the chroma
// averaged over 2x2 pixels (libyuv's SIMD conversion, several times faster than the encoder's
// own); encoding compresses those planes. The buffer has TurboJPEG's worst case for the
// picture's size; only the pages the JPEG fills are ever touched, so the rest costs address
// space, not memory.
class TurboJpegFrameEncoder : public FrameEncoder
{
public:
    TurboJpegFrameEncoder();
    ~TurboJpegFrameEncoder() override;
    TurboJpegFrameEncoder(const TurboJpegFrameEncoder &) = delete;
    TurboJpegFrameEncoder &operator=(const TurboJpegFrameEncoder &) = delete;

    bool prepare(const ScreenPixels &picture, int slot) override;
    QByteArray encodePrepared(int slot, int quality) override;

private:
    // One picture as Y, Cb and Cr planes, each row of a plane right after the one before.
    struct Planes
    {
        std::vector<std::uint8_t> samples; // Y, then Cb, then Cr
        int width = 0;                     // 0: nothing prepared
        int height = 0;
    };

    void *m_handle; // used by encodePrepared() alone
    std::array<Planes, slotCount> m_planes;
};
