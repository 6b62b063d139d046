#include "TurboJpegFrameEncoder.h"

#include "ScreenFrame.h"

#include <algorithm>
#include <climits>
#include <libyuv/convert_from_argb.h>
#include <turbojpeg.h>

namespace {

// Where each plane starts in a slot's samples, and how long its rows are, as TurboJPEG reads the
// planes of a 4:2:0 picture: luma padded to whole 2x2 blocks, chroma half of that.
struct PlaneLayout
{
    int lumaWidth = 0;
    int lumaHeight = 0;
    int chromaWidth = 0;
    int chromaHeight = 0;

    PlaneLayout(int width, int height)
        : lumaWidth(tjPlaneWidth(0, width, TJSAMP_420)),
          lumaHeight(tjPlaneHeight(0, height, TJSAMP_420)),
          chromaWidth(tjPlaneWidth(1, width, TJSAMP_420)),
          chromaHeight(tjPlaneHeight(1, height, TJSAMP_420))
    {}
    std::size_t luma() const { return std::size_t(lumaWidth) * std::size_t(lumaHeight); }
    std::size_t chroma() const { return std::size_t(chromaWidth) * std::size_t(chromaHeight); }
};

} // namespace

TurboJpegFrameEncoder::TurboJpegFrameEncoder() : m_handle(tjInitCompress()) {}

TurboJpegFrameEncoder::~TurboJpegFrameEncoder()
{
    if (m_handle)
        tjDestroy(static_cast<tjhandle>(m_handle));
}

bool TurboJpegFrameEncoder::prepare(const ScreenPixels &picture, int slot)
{
    if (slot < 0 || slot >= slotCount)
        return false;
    Planes &planes = m_planes[static_cast<std::size_t>(slot)];
    planes.width = 0;
    // Every size below then fits an int, as libyuv and TurboJPEG take them.
    constexpr int maxSide = 1 << 14;
    if (picture.isNull() || picture.width <= 0 || picture.height <= 0 || picture.width > maxSide ||
        picture.height > maxSide || picture.bytesPerLine < std::ptrdiff_t(picture.width) * 4 ||
        picture.bytesPerLine > INT_MAX)
        return false;
    const int w = picture.width;
    const int h = picture.height;
    const PlaneLayout layout(w, h);
    planes.samples.resize(layout.luma() + 2 * layout.chroma());
    std::uint8_t *y = planes.samples.data();
    // "J" is libyuv's name for the JPEG (JFIF) colours: full range, BT.601 weights.
    if (libyuv::ARGBToJ420(picture.data, static_cast<int>(picture.bytesPerLine), y,
                           layout.lumaWidth, y + layout.luma(), layout.chromaWidth,
                           y + layout.luma() + layout.chroma(), layout.chromaWidth, w, h) != 0)
        return false;
    // An odd edge's padding repeats the last column and row, as the encoder would pad its own
    // conversion; anything else would bleed into the edge's pixels.
    if (layout.lumaWidth > w) {
        for (int row = 0; row < h; ++row) {
            std::uint8_t *line = y + std::size_t(row) * std::size_t(layout.lumaWidth);
            line[w] = line[w - 1];
        }
    }
    if (layout.lumaHeight > h) {
        std::uint8_t *last = y + std::size_t(h - 1) * std::size_t(layout.lumaWidth);
        std::copy(last, last + layout.lumaWidth, last + layout.lumaWidth);
    }
    planes.width = w;
    planes.height = h;
    return true;
}

QByteArray TurboJpegFrameEncoder::encodePrepared(int slot, int quality)
{
    if (!m_handle || slot < 0 || slot >= slotCount)
        return {};
    const Planes &planes = m_planes[static_cast<std::size_t>(slot)];
    if (planes.width <= 0)
        return {};
    const int w = planes.width;
    const int h = planes.height;
    // With NOREALLOC TurboJPEG takes the buffer to be exactly this large, whatever size it is
    // told, and never moves the JPEG elsewhere.
    const unsigned long capacity = tjBufSize(w, h, TJSAMP_420);
    if (capacity == static_cast<unsigned long>(-1) || capacity > INT_MAX)
        return {};
    QByteArray frame(ScreenFrame::headerSize + static_cast<qsizetype>(capacity), Qt::Uninitialized);
    auto *jpeg = reinterpret_cast<unsigned char *>(frame.data() + ScreenFrame::headerSize);
    unsigned long size = capacity;
    const PlaneLayout layout(w, h);
    const unsigned char *y = planes.samples.data();
    const unsigned char *sources[3] = {y, y + layout.luma(), y + layout.luma() + layout.chroma()};
    const int strides[3] = {layout.lumaWidth, layout.chromaWidth, layout.chromaWidth};
    if (tjCompressFromYUVPlanes(static_cast<tjhandle>(m_handle), sources, w, strides, h, TJSAMP_420,
                                &jpeg, &size, quality, TJFLAG_NOREALLOC) != 0 ||
        size == 0 || size > capacity)
        return {};
    frame.resize(ScreenFrame::headerSize + static_cast<qsizetype>(size));
    ScreenFrame::writeHeader(frame.data(), static_cast<quint32>(size));
    return frame;
}
