#include "ScreenFrame.h"
#include "TurboJpegFrameEncoder.h"

#include <QSize>
#include <QTest>
#include <cstring>
#include <libyuv/convert_from_argb.h>
#include <random>
#include <turbojpeg.h>
#include <vector>

namespace {

// A picture with detail everywhere and a smooth part, in rows wider than its pixels.
std::vector<std::uint8_t> pictureOf(QSize size, std::ptrdiff_t bytesPerLine)
{
    std::mt19937 random(11);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bytesPerLine * size.height()));
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            std::uint8_t *pixel = pixels.data() + y * bytesPerLine + x * 4;
            const bool smooth = x < size.width() / 2;
            pixel[0] = static_cast<std::uint8_t>(smooth ? x : random());
            pixel[1] = static_cast<std::uint8_t>(smooth ? y : random());
            pixel[2] = static_cast<std::uint8_t>(smooth ? x + y : random());
            pixel[3] = 0xff;
        }
    }
    return pixels;
}

} // namespace

class TestTurboJpegEncoder : public QObject
{
    Q_OBJECT

private slots:
    void encodePrepared_isTurboJpegsJpegOfThePlanes_data();
    void encodePrepared_isTurboJpegsJpegOfThePlanes();
};

void TestTurboJpegEncoder::encodePrepared_isTurboJpegsJpegOfThePlanes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("quality");
    QTest::newRow("1080p, high") << QSize(1920, 1080) << 80;
    QTest::newRow("540p, low") << QSize(960, 540) << 50;
    QTest::newRow("odd sizes, no whole blocks") << QSize(333, 259) << 80;
    QTest::newRow("one pixel") << QSize(1, 1) << 80;
    QTest::newRow("one row") << QSize(77, 1) << 50;
    QTest::newRow("quality 96: the accurate DCT") << QSize(130, 70) << 96;
    QTest::newRow("quality 100") << QSize(64, 48) << 100;
}

void TestTurboJpegEncoder::encodePrepared_isTurboJpegsJpegOfThePlanes()
{
    // Strip by strip, the conversion is the whole picture's and the JPEG is the one a single
    // TurboJPEG call makes of the same planes, byte for byte.
    QFETCH(QSize, size);
    QFETCH(int, quality);
    const std::ptrdiff_t bytesPerLine = std::ptrdiff_t(size.width()) * 4 + 12;
    const std::vector<std::uint8_t> pixels = pictureOf(size, bytesPerLine);
    TurboJpegFrameEncoder encoder;
    QVERIFY(encoder.prepare({pixels.data(), bytesPerLine, size.width(), size.height()}, 1));
    const TurboJpegFrameEncoder::PlanesView planes = encoder.preparedPlanes(1);
    QCOMPARE(planes.width, size.width());
    QVERIFY(encoder.preparedPlanes(0).width == 0);

    const int chromaWidth = (size.width() + 1) / 2;
    const int chromaHeight = (size.height() + 1) / 2;
    std::vector<std::uint8_t> y(std::size_t(size.width()) * size.height());
    std::vector<std::uint8_t> u(std::size_t(chromaWidth) * chromaHeight);
    std::vector<std::uint8_t> v(u.size());
    QCOMPARE(libyuv::ARGBToJ420(pixels.data(), int(bytesPerLine), y.data(), size.width(), u.data(),
                                chromaWidth, v.data(), chromaWidth, size.width(), size.height()),
             0);
    for (int row = 0; row < size.height(); ++row)
        QVERIFY(std::memcmp(planes.planes[0] + row * planes.strides[0],
                            y.data() + row * size.width(), std::size_t(size.width())) == 0);
    for (int row = 0; row < chromaHeight; ++row) {
        QVERIFY(std::memcmp(planes.planes[1] + row * planes.strides[1],
                            u.data() + row * chromaWidth, std::size_t(chromaWidth)) == 0);
        QVERIFY(std::memcmp(planes.planes[2] + row * planes.strides[2],
                            v.data() + row * chromaWidth, std::size_t(chromaWidth)) == 0);
    }

    const QByteArray frame = encoder.encodePrepared(1, quality);
    QVERIFY(frame.size() > ScreenFrame::headerSize);
    tjhandle turbo = tjInitCompress();
    unsigned long capacity = tjBufSize(size.width(), size.height(), TJSAMP_420);
    std::vector<unsigned char> expected(capacity);
    unsigned char *out = expected.data();
    const unsigned char *sources[3] = {planes.planes[0], planes.planes[1], planes.planes[2]};
    const int status =
        tjCompressFromYUVPlanes(turbo, sources, size.width(), planes.strides, size.height(),
                                TJSAMP_420, &out, &capacity, quality, TJFLAG_NOREALLOC);
    tjDestroy(turbo);
    QCOMPARE(status, 0);
    QCOMPARE(frame.size() - ScreenFrame::headerSize, qsizetype(capacity));
    QVERIFY(std::memcmp(frame.constData() + ScreenFrame::headerSize, expected.data(), capacity) ==
            0);
}

QTEST_APPLESS_MAIN(TestTurboJpegEncoder)
#include "tst_turbojpegencoder.moc"
