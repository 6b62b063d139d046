#pragma once

#include "FrameEncoder.h"
#include "WorkerPriority.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Frames through libjpeg-turbo into the frame's own buffer behind the header. Preparing converts
// the picture to the JPEG's own colours, full-range YCbCr with the chroma averaged over 2x2
// pixels (libyuv's SIMD conversion, several times faster than the encoder's own); encoding
// compresses those planes with the settings TurboJPEG's tjCompressFromYUVPlanes() uses, byte for
// byte its JPEG, but one strip of 16 rows at a time through libjpeg's raw-data API: between
// strips, and between strips of the conversion, the worker steps aside for any thread waiting
// for the processor (a command line's), which a single TurboJPEG call never lets it do. The
// buffer has TurboJPEG's worst case for the picture's size; only the pages the JPEG fills are
// ever touched, so the rest costs address space, not memory.
class TurboJpegFrameEncoder : public FrameEncoder
{
public:
    TurboJpegFrameEncoder();
    ~TurboJpegFrameEncoder() override;
    TurboJpegFrameEncoder(const TurboJpegFrameEncoder &) = delete;
    TurboJpegFrameEncoder &operator=(const TurboJpegFrameEncoder &) = delete;

    bool prepare(const ScreenPixels &picture, int slot) override;
    QByteArray encodePrepared(int slot, int quality) override;

    // The planes last prepared in `slot`: Y, Cb and Cr, each padded with copies of its last
    // column and row to whole 16x16 blocks, and their row lengths. Empty when none.
    struct PlanesView
    {
        const std::uint8_t *planes[3] = {};
        int strides[3] = {};
        int width = 0;
        int height = 0;
    };
    PlanesView preparedPlanes(int slot) const;

private:
    struct Compressor;
    struct Planes
    {
        std::vector<std::uint8_t> samples; // Y, then Cb, then Cr
        int width = 0;                     // 0: nothing prepared
        int height = 0;
    };

    std::unique_ptr<Compressor> m_compressor; // used by encodePrepared() alone
    // prepare() may run on both threads at once, in different slots.
    std::array<YieldPoint, slotCount> m_preparing;
    std::array<Planes, slotCount> m_planes;
};
