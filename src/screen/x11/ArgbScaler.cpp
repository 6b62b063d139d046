#include "ArgbScaler.h"

#include <climits>
#include <libyuv/scale_argb.h>

bool scaleArgb(const std::uint8_t *source, std::ptrdiff_t sourceBytesPerLine, int sourceWidth,
               int sourceHeight, std::uint8_t *target, std::ptrdiff_t targetBytesPerLine,
               int targetWidth, int targetHeight, bool averaging)
{
    if (!source || !target || sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 ||
        targetHeight <= 0)
        return false;
    // libyuv takes strides as int.
    if (sourceBytesPerLine < std::ptrdiff_t(sourceWidth) * 4 ||
        targetBytesPerLine < std::ptrdiff_t(targetWidth) * 4 || sourceBytesPerLine > INT_MAX ||
        targetBytesPerLine > INT_MAX)
        return false;
    return libyuv::ARGBScale(source, static_cast<int>(sourceBytesPerLine), sourceWidth,
                             sourceHeight, target, static_cast<int>(targetBytesPerLine),
                             targetWidth, targetHeight,
                             averaging ? libyuv::kFilterBox : libyuv::kFilterNone) == 0;
}
