#include "ArgbScaler.h"

#include <algorithm>
#include <climits>
#include <libyuv/scale_argb.h>

namespace {

// libyuv takes strides as int.
bool acceptable(const std::uint8_t *source, std::ptrdiff_t sourceBytesPerLine, int sourceWidth,
                int sourceHeight, const std::uint8_t *target, std::ptrdiff_t targetBytesPerLine,
                int targetWidth, int targetHeight)
{
    return source && target && sourceWidth > 0 && sourceHeight > 0 && targetWidth > 0 &&
           targetHeight > 0 && sourceBytesPerLine >= std::ptrdiff_t(sourceWidth) * 4 &&
           targetBytesPerLine >= std::ptrdiff_t(targetWidth) * 4 && sourceBytesPerLine <= INT_MAX &&
           targetBytesPerLine <= INT_MAX;
}

libyuv::FilterMode filterFor(bool averaging)
{
    return averaging ? libyuv::kFilterBox : libyuv::kFilterNone;
}

} // namespace

bool scaleArgb(const std::uint8_t *source, std::ptrdiff_t sourceBytesPerLine, int sourceWidth,
               int sourceHeight, std::uint8_t *target, std::ptrdiff_t targetBytesPerLine,
               int targetWidth, int targetHeight, bool averaging)
{
    if (!acceptable(source, sourceBytesPerLine, sourceWidth, sourceHeight, target,
                    targetBytesPerLine, targetWidth, targetHeight))
        return false;
    return libyuv::ARGBScale(source, static_cast<int>(sourceBytesPerLine), sourceWidth,
                             sourceHeight, target, static_cast<int>(targetBytesPerLine),
                             targetWidth, targetHeight, filterFor(averaging)) == 0;
}

bool scaleArgbRows(const std::uint8_t *source, std::ptrdiff_t sourceBytesPerLine, int sourceWidth,
                   int sourceHeight, std::uint8_t *target, std::ptrdiff_t targetBytesPerLine,
                   int targetWidth, int targetHeight, int targetTop, int targetBottom,
                   bool averaging)
{
    if (!acceptable(source, sourceBytesPerLine, sourceWidth, sourceHeight, target,
                    targetBytesPerLine, targetWidth, targetHeight) ||
        targetTop < 0 || targetBottom > targetHeight || targetTop > targetBottom)
        return false;
    if (targetTop == targetBottom)
        return true;
    return libyuv::ARGBScaleClip(source, static_cast<int>(sourceBytesPerLine), sourceWidth,
                                 sourceHeight, target, static_cast<int>(targetBytesPerLine),
                                 targetWidth, targetHeight, 0, targetTop, targetWidth,
                                 targetBottom - targetTop, filterFor(averaging)) == 0;
}

RowSpans::Span targetRowsReading(int sourceTop, int sourceBottom, int sourceHeight,
                                 int targetHeight)
{
    // A box filter reads the source rows its target row spans plus one below; a bilinear
    // enlargement the two rows around its sample. Two source rows either side cover both.
    return RowSpans::scaledRowsOf(sourceTop, sourceBottom, sourceHeight, targetHeight, 2);
}

ArgbRowScaler::ArgbRowScaler(std::uint8_t *target, std::ptrdiff_t targetBytesPerLine,
                             int targetWidth, int targetHeight, bool averaging)
    : m_target(target), m_targetBytesPerLine(targetBytesPerLine), m_targetWidth(targetWidth),
      m_targetHeight(targetHeight), m_averaging(averaging)
{}

bool ArgbRowScaler::sourceRowsArrived(const std::uint8_t *source, std::ptrdiff_t sourceBytesPerLine,
                                      int sourceWidth, int sourceHeight, int rowsArrived)
{
    if (!acceptable(source, sourceBytesPerLine, sourceWidth, sourceHeight, m_target,
                    m_targetBytesPerLine, m_targetWidth, m_targetHeight))
        return false;
    if (m_source &&
        (source != m_source || sourceWidth != m_sourceWidth || sourceHeight != m_sourceHeight))
        return false;
    m_source = source;
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;

    // An output row reads the source rows its span covers, and a filter reads one further row
    // below that span; two rows of margin keep every read among the rows already there.
    const int settled =
        rowsArrived >= sourceHeight
            ? m_targetHeight
            : static_cast<int>(std::max(0LL, (static_cast<long long>(rowsArrived) - 2) *
                                                 m_targetHeight / sourceHeight));
    if (settled <= m_rowsDone)
        return true;
    const bool scaled = scaleArgbRows(source, sourceBytesPerLine, sourceWidth, sourceHeight,
                                      m_target, m_targetBytesPerLine, m_targetWidth, m_targetHeight,
                                      m_rowsDone, settled, m_averaging);
    if (scaled)
        m_rowsDone = settled;
    return scaled;
}
