#pragma once

#include <cstddef>
#include <cstdint>

// Scales 32-bit pixels (four bytes each, rows top to bottom) from one buffer into another
// with libyuv's SIMD row functions. `averaging` selects a box filter (bilinear when
// enlarging); otherwise pixels are dropped or repeated (nearest neighbour). Same-size
// requests are a plain copy. Returns false for sizes or strides libyuv refuses.
bool scaleArgb(const std::uint8_t *source, std::ptrdiff_t sourceBytesPerLine, int sourceWidth,
               int sourceHeight, std::uint8_t *target, std::ptrdiff_t targetBytesPerLine,
               int targetWidth, int targetHeight, bool averaging);
