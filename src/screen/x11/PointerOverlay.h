#pragma once

#include "RowSpans.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A pointer's image as the platform hands it out: premultiplied 32-bit pixels (bytes blue,
// green, red, alpha; rows top to bottom, packed) and the hot spot, the pixel that stands at the
// pointer's position.
struct PointerPicture
{
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
};

// Draws pointer pictures over grabbed pictures. Keeps a small buffer for the scaled image.
class PointerOverlay
{
public:
    // Draws `pointer` with its hot spot at desktop point (x, y) into `target`, a picture of the
    // desktop whose point (originX, originY) is its top-left pixel, scaled by scaleX, scaleY.
    // The image is scaled alike (averaging) and cut at the picture's edges. Returns the rows
    // of `target` drawn on (empty when none).
    RowSpans::Span draw(const PointerPicture &pointer, int x, int y, std::uint8_t *target,
                        std::ptrdiff_t bytesPerLine, int targetWidth, int targetHeight, int originX,
                        int originY, double scaleX, double scaleY);

private:
    std::vector<std::uint32_t> m_scaled;
};
