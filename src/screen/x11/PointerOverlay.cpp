#include "PointerOverlay.h"

#include <algorithm>
#include <cmath>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

RowSpans::Span PointerOverlay::draw(const PointerPicture &pointer, int x, int y,
                                    std::uint8_t *target, std::ptrdiff_t bytesPerLine,
                                    int targetWidth, int targetHeight, int originX, int originY,
                                    double scaleX, double scaleY)
{
    if (!target || pointer.width <= 0 || pointer.height <= 0 || scaleX <= 0 || scaleY <= 0 ||
        pointer.pixels.size() < std::size_t(pointer.width) * std::size_t(pointer.height))
        return {};
    const int left = static_cast<int>(std::floor((x - pointer.hotX - originX) * scaleX));
    const int top = static_cast<int>(std::floor((y - pointer.hotY - originY) * scaleY));
    const int width = std::max(1, static_cast<int>(std::lround(pointer.width * scaleX)));
    const int height = std::max(1, static_cast<int>(std::lround(pointer.height * scaleY)));

    const std::uint8_t *image = reinterpret_cast<const std::uint8_t *>(pointer.pixels.data());
    if (width != pointer.width || height != pointer.height) {
        // Premultiplied pixels average correctly as they are.
        m_scaled.resize(std::size_t(width) * std::size_t(height));
        libyuv::ARGBScale(image, pointer.width * 4, pointer.width, pointer.height,
                          reinterpret_cast<std::uint8_t *>(m_scaled.data()), width * 4, width,
                          height, libyuv::kFilterBox);
        image = reinterpret_cast<const std::uint8_t *>(m_scaled.data());
    }

    const int clipLeft = std::max(0, -left);
    const int clipTop = std::max(0, -top);
    const int visibleWidth = std::min(width, targetWidth - left) - clipLeft;
    const int visibleHeight = std::min(height, targetHeight - top) - clipTop;
    if (visibleWidth <= 0 || visibleHeight <= 0)
        return {};
    const std::uint8_t *from = image + (std::ptrdiff_t(clipTop) * width + clipLeft) * 4;
    std::uint8_t *to =
        target + std::ptrdiff_t(top + clipTop) * bytesPerLine + std::ptrdiff_t(left + clipLeft) * 4;
    // The pointer over the picture: each colour becomes pointer + picture * (1 - alpha).
    libyuv::ARGBBlend(from, width * 4, to, static_cast<int>(bytesPerLine), to,
                      static_cast<int>(bytesPerLine), visibleWidth, visibleHeight);
    return {top + clipTop, top + clipTop + visibleHeight};
}
