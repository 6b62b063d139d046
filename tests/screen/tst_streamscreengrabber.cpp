// The grab from a screen-cast stream: the newest frame scaled into the grabber's buffer, never
// half of one frame and half of the next while the stream's thread publishes, and the frame's
// own size as the source whatever the toolkit's primary screen is.

#include "LatestFrame.h"
#include "ScreenFrameSource.h"
#include "StreamScreenGrabber.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Fills the back frame with one 32-bit value per quadrant and publishes it.
void publishQuadrants(LatestFrame &frames, int width, int height, const quint32 (&colours)[4])
{
    LatestFrame::Frame &frame = frames.back();
    frame.width = width;
    frame.height = height;
    frame.bytesPerLine = std::ptrdiff_t(width) * 4;
    frame.pixels.resize(std::size_t(frame.bytesPerLine) * height);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<quint32 *>(frame.pixels.data() + y * frame.bytesPerLine);
        for (int x = 0; x < width; ++x)
            row[x] = colours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
    }
    frames.publish();
}

void publishUniform(LatestFrame &frames, int width, int height, quint32 colour)
{
    const quint32 colours[4] = {colour, colour, colour, colour};
    publishQuadrants(frames, width, height, colours);
}

GrabRequest grabOf(QRect source, QSize output, bool averaging, int buffer = 0)
{
    GrabRequest request;
    request.sourceX = source.x();
    request.sourceY = source.y();
    request.sourceWidth = source.width();
    request.sourceHeight = source.height();
    request.outputWidth = output.width();
    request.outputHeight = output.height();
    request.averaging = averaging;
    request.buffer = buffer;
    return request;
}

// A grabbed picture as an image of its own; null when nothing was grabbed.
QImage grabbed(StreamScreenGrabber &grabber, const GrabRequest &request)
{
    const ScreenPixels pixels = grabber.grab(request);
    if (pixels.isNull())
        return {};
    return QImage(pixels.data, pixels.width, pixels.height, pixels.bytesPerLine,
                  QImage::Format_RGB32)
        .copy();
}

} // namespace

class TestStreamScreenGrabber : public QObject
{
    Q_OBJECT

private slots:
    void grab_noFrame_nothingToGrab();
    void grab_frame_scaledIntoBuffer_data();
    void grab_frame_scaledIntoBuffer();
    void grab_rectangleNoLongerFits_takesWholeFrame();
    void grab_streamCleared_nothingToGrab();
    void grab_whilePublishing_neverMixesTwoFrames();
    void frameSource_streamSize_notPrimaryScreen_data();
    void frameSource_streamSize_notPrimaryScreen();
    void changedSinceLastGrab_whenTheStreamPublishes();
    void noticeNewPictures_afterEachPublishWhileTheGrabberLives();
    void grab_buffersKeepTheirPicturesApart();
};

void TestStreamScreenGrabber::grab_noFrame_nothingToGrab()
{
    auto frames = std::make_shared<LatestFrame>();
    StreamScreenGrabber grabber(frames);
    QVERIFY(grabber.grab(grabOf({0, 0, 4, 4}, {4, 4}, true)).isNull());
    const DesktopRect rect = grabber.desktopRect();
    QCOMPARE(rect.width, 0);
    QCOMPARE(rect.height, 0);
    QCOMPARE(frames->sequence(), 0u);
    QVERIFY(!grabber.followsPrimaryScreen());
}

void TestStreamScreenGrabber::grab_frame_scaledIntoBuffer_data()
{
    QTest::addColumn<QSize>("output");
    QTest::addColumn<bool>("averaging");
    QTest::newRow("same size") << QSize(64, 32) << true;
    QTest::newRow("half size, averaging") << QSize(32, 16) << true;
    QTest::newRow("half size, dropping pixels") << QSize(32, 16) << false;
    QTest::newRow("larger") << QSize(128, 64) << true;
}

void TestStreamScreenGrabber::grab_frame_scaledIntoBuffer()
{
    QFETCH(QSize, output);
    QFETCH(bool, averaging);
    auto frames = std::make_shared<LatestFrame>();
    const quint32 colours[4] = {0xff0000ff, 0xff00ff00, 0xffff0000, 0xffffffff};
    publishQuadrants(*frames, 64, 32, colours);
    StreamScreenGrabber grabber(frames);
    const DesktopRect rect = grabber.desktopRect();
    QCOMPARE(rect.width, 64);
    QCOMPARE(rect.height, 32);

    const QImage image = grabbed(grabber, grabOf({0, 0, 64, 32}, output, averaging));
    QCOMPARE(image.size(), output);
    // The middle of each quadrant keeps its colour whatever the scaling (to within the
    // rounding of a filter that enlarges).
    const int w = output.width();
    const int h = output.height();
    const QPoint middles[4] = {
        {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int i = 0; i < 4; ++i) {
        const QRgb pixel = image.pixel(middles[i]);
        QVERIFY2(qAbs(qRed(pixel) - qRed(colours[i])) <= 3 &&
                     qAbs(qGreen(pixel) - qGreen(colours[i])) <= 3 &&
                     qAbs(qBlue(pixel) - qBlue(colours[i])) <= 3,
                 qPrintable(QString::number(pixel, 16)));
    }
}

void TestStreamScreenGrabber::grab_rectangleNoLongerFits_takesWholeFrame()
{
    auto frames = std::make_shared<LatestFrame>();
    const quint32 colours[4] = {0xff0000ff, 0xff00ff00, 0xffff0000, 0xffffffff};
    publishQuadrants(*frames, 32, 16, colours);
    StreamScreenGrabber grabber(frames);
    // Asked for while the stream was larger.
    const QImage image = grabbed(grabber, grabOf({0, 0, 64, 32}, {32, 16}, false));
    QVERIFY(!image.isNull());
    QCOMPARE(image.pixel(8, 4), colours[0]);
    QCOMPARE(image.pixel(24, 12), colours[3]);
}

void TestStreamScreenGrabber::grab_streamCleared_nothingToGrab()
{
    auto frames = std::make_shared<LatestFrame>();
    publishUniform(*frames, 8, 8, 0xff123456);
    StreamScreenGrabber grabber(frames);
    QCOMPARE(frames->sequence(), 1u);
    frames->clear();
    QVERIFY(grabber.grab(grabOf({0, 0, 8, 8}, {8, 8}, true)).isNull());
    QCOMPARE(grabber.desktopRect().width, 0);
    QCOMPARE(frames->sequence(), 0u);
    publishUniform(*frames, 8, 8, 0xff654321);
    QCOMPARE(frames->sequence(), 2u);
    const QImage image = grabbed(grabber, grabOf({0, 0, 8, 8}, {8, 8}, true));
    QCOMPARE(image.pixel(4, 4), 0xff654321u);
}

void TestStreamScreenGrabber::grab_whilePublishing_neverMixesTwoFrames()
{
    // Each published frame has one colour; a grab that saw parts of two would not be uniform.
    auto frames = std::make_shared<LatestFrame>();
    publishUniform(*frames, 512, 256, 0xff000000);
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        for (quint32 i = 1; !stop.load(); ++i)
            publishUniform(*frames, 512, 256, 0xff000000 | ((i * 0x010305) & 0xffffff));
    });
    StreamScreenGrabber grabber(frames);
    int mixed = 0;
    int grabs = 0;
    QElapsedTimer clock;
    clock.start();
    // Grabs on until the publisher has replaced the frame many times under the reader.
    while (frames->sequence() < 200 && clock.elapsed() < 10000) {
        const QImage image =
            grabbed(grabber, grabOf({0, 0, 512, 256}, {128, 64}, grabs % 2 == 0, grabs % 2));
        QVERIFY(!image.isNull());
        ++grabs;
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 5)
                mixed += image.pixel(x, y) != first;
        }
    }
    stop = true;
    publisher.join();
    QCOMPARE(mixed, 0);
    QVERIFY2(frames->sequence() >= 200, "the publisher could not get its frames in");
    QVERIFY(grabs > 10);
}

void TestStreamScreenGrabber::frameSource_streamSize_notPrimaryScreen_data()
{
    QTest::addColumn<QSize>("stream");
    QTest::addColumn<int>("profile");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("1080p, high profile") << QSize(1920, 1080) << 1 << QSize(1920, 1080);
    QTest::newRow("1080p, low profile") << QSize(1920, 1080) << 0 << QSize(960, 540);
    QTest::newRow("1280x1024, high profile") << QSize(1280, 1024) << 1 << QSize(1350, 1080);
}

void TestStreamScreenGrabber::frameSource_streamSize_notPrimaryScreen()
{
    QFETCH(QSize, stream);
    QFETCH(int, profile);
    QFETCH(QSize, expected);
    auto frames = std::make_shared<LatestFrame>();
    publishUniform(*frames, stream.width(), stream.height(), 0xff2080c0);
    ScreenFrameSource source(std::make_unique<StreamScreenGrabber>(frames));
    // Asked for the toolkit's primary screen, the source takes the stream's own picture.
    const QByteArray frame = source.nextFrame({profile, QRect(0, 0, 800, 600), true});
    QVERIFY(frame.startsWith("IMG:"));
    const QImage decoded = QImage::fromData(frame.mid(8), "JPG");
    QCOMPARE(decoded.size(), expected);
    const QColor middle = decoded.pixelColor(expected.width() / 2, expected.height() / 2);
    QVERIFY(qAbs(middle.red() - 0x20) < 8 && qAbs(middle.green() - 0x80) < 8 &&
            qAbs(middle.blue() - 0xc0) < 8);
}

void TestStreamScreenGrabber::changedSinceLastGrab_whenTheStreamPublishes()
{
    // A compositor sends a new frame when the screen changed; until then the stream's ticks
    // have nothing new to send.
    auto frames = std::make_shared<LatestFrame>();
    StreamScreenGrabber grabber(frames);
    publishUniform(*frames, 16, 16, 0xff102030);
    QVERIFY(grabber.changedSinceLastGrab());
    QVERIFY(!grabber.grab(grabOf({0, 0, 16, 16}, {16, 16}, true)).isNull());
    QVERIFY(!grabber.changedSinceLastGrab());
    publishUniform(*frames, 16, 16, 0xff405060);
    QVERIFY(grabber.changedSinceLastGrab());
    QVERIFY(!grabber.grab(grabOf({0, 0, 16, 16}, {8, 8}, false)).isNull());
    QVERIFY(!grabber.changedSinceLastGrab());
    frames->clear();
    QVERIFY(grabber.changedSinceLastGrab());
}

void TestStreamScreenGrabber::noticeNewPictures_afterEachPublishWhileTheGrabberLives()
{
    auto frames = std::make_shared<LatestFrame>();
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::atomic<bool> sawFrame{true};
    auto grabber = std::make_unique<StreamScreenGrabber>(frames);
    // What a notice promises: a grab then shows the picture it told of.
    QVERIFY(grabber->noticeNewPictures([&] {
        ++first;
        sawFrame = sawFrame && frames->sequence() == std::uint64_t(first.load());
    }));
    auto other = std::make_unique<StreamScreenGrabber>(frames);
    QVERIFY(other->noticeNewPictures([&] { ++second; }));

    // Published on a thread of its own, as the stream's thread does.
    std::thread stream([&] {
        for (int i = 0; i < 3; ++i)
            publishUniform(*frames, 16, 16, 0xff102030u + quint32(i));
    });
    stream.join();
    QCOMPARE(first.load(), 3);
    QCOMPARE(second.load(), 3);
    QVERIFY(sawFrame);
    QVERIFY(!grabber->grab(grabOf({0, 0, 16, 16}, {16, 16}, true)).isNull());

    // A grabber gone hears nothing more; the other one still does, and a clear is no picture.
    grabber.reset();
    publishUniform(*frames, 16, 16, 0xff000000);
    frames->clear();
    QCOMPARE(first.load(), 3);
    QCOMPARE(second.load(), 4);
}

void TestStreamScreenGrabber::grab_buffersKeepTheirPicturesApart()
{
    auto frames = std::make_shared<LatestFrame>();
    StreamScreenGrabber grabber(frames);
    publishUniform(*frames, 16, 16, 0xff112233);
    const ScreenPixels first = grabber.grab(grabOf({0, 0, 16, 16}, {16, 16}, true, 0));
    publishUniform(*frames, 16, 16, 0xff445566);
    const ScreenPixels second = grabber.grab(grabOf({0, 0, 16, 16}, {16, 16}, true, 1));
    QVERIFY(!first.isNull() && !second.isNull() && first.data != second.data);
    QCOMPARE(*reinterpret_cast<const quint32 *>(first.data) & 0xffffff, 0x112233u);
    QCOMPARE(*reinterpret_cast<const quint32 *>(second.data) & 0xffffff, 0x445566u);
}

QTEST_MAIN(TestStreamScreenGrabber)
#include "tst_streamscreengrabber.moc"
