#include "TurboJpegFrameEncoder.h"

#include "ScreenFrame.h"
#include "WorkerPriority.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <libyuv/convert_from_argb.h>
#include <turbojpeg.h>

// jpeglib.h wants FILE and size_t declared before it.
#include <jpeglib.h>

#include <jerror.h>

namespace {

// 4:2:0: the luma plane in blocks of 16x16 samples, each chroma plane in 8x8 over the same area.
constexpr int mcuSize = 16;

int padded(int size)
{
    return (size + mcuSize - 1) / mcuSize * mcuSize;
}

struct PlaneLayout
{
    int lumaWidth = 0;
    int lumaHeight = 0;
    int chromaWidth = 0;
    int chromaHeight = 0;

    PlaneLayout(int width, int height)
        : lumaWidth(padded(width)), lumaHeight(padded(height)), chromaWidth(lumaWidth / 2),
          chromaHeight(lumaHeight / 2)
    {}
    std::size_t luma() const { return std::size_t(lumaWidth) * std::size_t(lumaHeight); }
    std::size_t chroma() const { return std::size_t(chromaWidth) * std::size_t(chromaHeight); }
};

// The samples of a plane beyond the picture repeat its last column and row, as TurboJPEG pads
// its own input; anything else would bleed into the edge blocks' pixels.
void padPlane(std::uint8_t *plane, int stride, int width, int height, int paddedHeight)
{
    if (width < stride) {
        for (int row = 0; row < height; ++row) {
            std::uint8_t *line = plane + std::size_t(row) * std::size_t(stride);
            std::fill(line + width, line + stride, line[width - 1]);
        }
    }
    const std::uint8_t *last = plane + std::size_t(height - 1) * std::size_t(stride);
    for (int row = height; row < paddedHeight; ++row)
        std::memcpy(plane + std::size_t(row) * std::size_t(stride), last, std::size_t(stride));
}

// Rows converted between two chances for other threads to run: about a tenth of a millisecond.
constexpr int conversionStripRows = 64;

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void leaveCompression(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

void keepQuiet(j_common_ptr) {}

void startDestination(j_compress_ptr) {}

// The buffer holds TurboJPEG's worst case; should it still run out, the frame fails.
boolean destinationFull(j_compress_ptr info)
{
    ERREXIT(info, JERR_BUFFER_SIZE);
    return FALSE;
}

void endDestination(j_compress_ptr) {}

} // namespace

struct TurboJpegFrameEncoder::Compressor
{
    jpeg_compress_struct info{};
    ErrorManager errors{};
    jpeg_destination_mgr destination{};
    bool created = false;
    YieldPoint yieldPoint;

    Compressor()
    {
        info.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = leaveCompression;
        errors.pub.output_message = keepQuiet;
        if (setjmp(errors.jump))
            return;
        jpeg_create_compress(&info);
        destination.init_destination = startDestination;
        destination.empty_output_buffer = destinationFull;
        destination.term_destination = endDestination;
        info.dest = &destination;
        created = true;
    }
    ~Compressor()
    {
        if (created)
            jpeg_destroy_compress(&info);
    }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;

    // The JPEG of `planes` into out[0, capacity); its length, or 0 when it failed. Nothing here
    // needs destroying: libjpeg leaves through longjmp on errors.
    std::size_t compress(const PlanesView &planes, int quality, std::uint8_t *out,
                         std::size_t capacity)
    {
        if (!created)
            return 0;
        if (setjmp(errors.jump)) {
            jpeg_abort_compress(&info);
            return 0;
        }
        destination.next_output_byte = out;
        destination.free_in_buffer = capacity;
        info.image_width = static_cast<JDIMENSION>(planes.width);
        info.image_height = static_cast<JDIMENSION>(planes.height);
        // TurboJPEG's settings for planes of 4:2:0 YCbCr: libjpeg's defaults, the quality's
        // tables, the fast integer DCT below quality 96, and 2x2 luma blocks per chroma block.
        info.in_color_space = JCS_RGB;
        info.input_components = 3;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
        info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
        jpeg_set_colorspace(&info, JCS_YCbCr);
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 2;
        for (int i = 1; i < 3; ++i) {
            info.comp_info[i].h_samp_factor = 1;
            info.comp_info[i].v_samp_factor = 1;
        }
        info.raw_data_in = TRUE;
        jpeg_start_compress(&info, TRUE);

        yieldPoint.begin();
        JSAMPROW luma[mcuSize];
        JSAMPROW blue[mcuSize / 2];
        JSAMPROW red[mcuSize / 2];
        JSAMPARRAY strip[3] = {luma, blue, red};
        for (int top = 0; top < planes.height; top += mcuSize) {
            for (int row = 0; row < mcuSize; ++row)
                luma[row] = const_cast<JSAMPROW>(planes.planes[0] +
                                                 std::ptrdiff_t(top + row) * planes.strides[0]);
            for (int row = 0; row < mcuSize / 2; ++row) {
                const std::ptrdiff_t chromaRow = top / 2 + row;
                blue[row] = const_cast<JSAMPROW>(planes.planes[1] + chromaRow * planes.strides[1]);
                red[row] = const_cast<JSAMPROW>(planes.planes[2] + chromaRow * planes.strides[2]);
            }
            jpeg_write_raw_data(&info, strip, mcuSize);
            yieldPoint.pass();
        }
        jpeg_finish_compress(&info);
        yieldPoint.end();
        return capacity - destination.free_in_buffer;
    }
};

TurboJpegFrameEncoder::TurboJpegFrameEncoder() : m_compressor(std::make_unique<Compressor>()) {}

TurboJpegFrameEncoder::~TurboJpegFrameEncoder() = default;

bool TurboJpegFrameEncoder::prepare(const ScreenPixels &picture, int slot)
{
    if (slot < 0 || slot >= slotCount)
        return false;
    Planes &planes = m_planes[static_cast<std::size_t>(slot)];
    planes.width = 0;
    // Every size below then fits an int, as libyuv and libjpeg take them.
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
    std::uint8_t *u = y + layout.luma();
    std::uint8_t *v = u + layout.chroma();
    // "J" is libyuv's name for the JPEG (JFIF) colours: full range, BT.601 weights. Strips of an
    // even number of rows convert exactly as the whole picture would.
    YieldPoint &yieldPoint = m_preparing[static_cast<std::size_t>(slot)];
    yieldPoint.begin();
    for (int top = 0; top < h; top += conversionStripRows) {
        const int rows = std::min(conversionStripRows, h - top);
        if (libyuv::ARGBToJ420(
                picture.data + std::ptrdiff_t(top) * picture.bytesPerLine,
                static_cast<int>(picture.bytesPerLine),
                y + std::size_t(top) * std::size_t(layout.lumaWidth), layout.lumaWidth,
                u + std::size_t(top / 2) * std::size_t(layout.chromaWidth), layout.chromaWidth,
                v + std::size_t(top / 2) * std::size_t(layout.chromaWidth), layout.chromaWidth, w,
                rows) != 0)
            return false;
        yieldPoint.pass();
    }
    yieldPoint.end();
    padPlane(y, layout.lumaWidth, w, h, layout.lumaHeight);
    const int chromaWidth = (w + 1) / 2;
    const int chromaHeight = (h + 1) / 2;
    padPlane(u, layout.chromaWidth, chromaWidth, chromaHeight, layout.chromaHeight);
    padPlane(v, layout.chromaWidth, chromaWidth, chromaHeight, layout.chromaHeight);
    planes.width = w;
    planes.height = h;
    return true;
}

TurboJpegFrameEncoder::PlanesView TurboJpegFrameEncoder::preparedPlanes(int slot) const
{
    if (slot < 0 || slot >= slotCount)
        return {};
    const Planes &planes = m_planes[static_cast<std::size_t>(slot)];
    if (planes.width <= 0)
        return {};
    const PlaneLayout layout(planes.width, planes.height);
    const std::uint8_t *y = planes.samples.data();
    return {{y, y + layout.luma(), y + layout.luma() + layout.chroma()},
            {layout.lumaWidth, layout.chromaWidth, layout.chromaWidth},
            planes.width,
            planes.height};
}

QByteArray TurboJpegFrameEncoder::encodePrepared(int slot, int quality)
{
    const PlanesView planes = preparedPlanes(slot);
    if (planes.width <= 0 || quality < 0 || quality > 100)
        return {};
    const unsigned long capacity = tjBufSize(planes.width, planes.height, TJSAMP_420);
    if (capacity == static_cast<unsigned long>(-1) || capacity > INT_MAX)
        return {};
    QByteArray frame(ScreenFrame::headerSize + static_cast<qsizetype>(capacity), Qt::Uninitialized);
    const std::size_t size = m_compressor->compress(
        planes, quality, reinterpret_cast<std::uint8_t *>(frame.data() + ScreenFrame::headerSize),
        capacity);
    if (size == 0)
        return {};
    frame.resize(ScreenFrame::headerSize + static_cast<qsizetype>(size));
    ScreenFrame::writeHeader(frame.data(), static_cast<quint32>(size));
    return frame;
}
