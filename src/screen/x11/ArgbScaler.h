#pragma once

#include "RowSpans.h"

#include <cstddef>
#include <cstdint>

// Scales 32-bit pixels (four bytes each, rows top to bottom) from one buffer into another
// with libyuv's SIMD row functions. `averaging` selects a box filter (bilinear when
// enlarging); otherwise pixels are dropped or repeated (nearest neighbour). Same-size
// requests are a plain copy. Returns false for sizes or strides libyuv refuses.
bool scaleArgb(const std::uint8_t *source, std::ptrdiff_t sourceBytesPerLine, int sourceWidth,
               int sourceHeight, std::uint8_t *target, std::ptrdiff_t targetBytesPerLine,
               int targetWidth, int targetHeight, bool averaging);

// Scales only target rows [targetTop, targetBottom) of the same scaling, each from the source
// rows the whole-picture scaling reads for it: byte for byte what scaleArgb gives those rows.
bool scaleArgbRows(const std::uint8_t *source, std::ptrdiff_t sourceBytesPerLine, int sourceWidth,
                   int sourceHeight, std::uint8_t *target, std::ptrdiff_t targetBytesPerLine,
                   int targetWidth, int targetHeight, int targetTop, int targetBottom,
                   bool averaging);

// The target rows whose scaling reads any of source rows [sourceTop, sourceBottom), with a
// margin to spare for the filters' reach.
RowSpans::Span targetRowsReading(int sourceTop, int sourceBottom, int sourceHeight,
                                 int targetHeight);

// The same scaling for a picture whose rows arrive from the top down, as a capture read in
// bands does: each call scales the output rows that the rows arrived so far settle, so one
// band is scaled while the next is still being read. The result is scaleArgb's, byte for byte,
// and no row below those arrived is read.
class ArgbRowScaler
{
public:
    ArgbRowScaler(std::uint8_t *target, std::ptrdiff_t targetBytesPerLine, int targetWidth,
                  int targetHeight, bool averaging);

    // `source` is the whole picture, of which the top `rowsArrived` rows are in place; calls
    // come with rising counts. False for sizes or strides libyuv refuses, and for a picture
    // other than the one the earlier calls had.
    bool sourceRowsArrived(const std::uint8_t *source, std::ptrdiff_t sourceBytesPerLine,
                           int sourceWidth, int sourceHeight, int rowsArrived);
    bool finished() const { return m_rowsDone == m_targetHeight; }

private:
    std::uint8_t *m_target;
    std::ptrdiff_t m_targetBytesPerLine;
    int m_targetWidth;
    int m_targetHeight;
    bool m_averaging;
    int m_rowsDone = 0;
    const std::uint8_t *m_source = nullptr;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
};
