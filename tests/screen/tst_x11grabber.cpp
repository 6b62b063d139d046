#include "PlatformScreenGrabber.h"
#include "RootPainter.h"
#include "ScreenFrameImages.h"
#include "ScreenFrameSource.h"
#include "X11ScreenGrabber.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace {

struct Scene
{
    QSize screen;
    std::vector<RootFill> fills; // the first one is the background

    static Scene fourRectangles(QSize screen)
    {
        const int w = screen.width();
        const int h = screen.height();
        return {screen,
                {{0, 0, w, h, 0x303030},
                 {w / 8, h / 8, w / 4, h / 4, 0xe01010},
                 {5 * w / 8, h / 8, w / 4, h / 4, 0x10c020},
                 {w / 8, 5 * h / 8, w / 4, h / 4, 0x2030f0},
                 {5 * w / 8, 5 * h / 8, w / 4, h / 4, 0xf0e040}}};
    }

    // The colour at a source point, or nothing when the point is within `margin` of an edge
    // where scaling may blend two colours.
    std::optional<QColor> colourAt(double x, double y, double margin) const
    {
        std::optional<QColor> colour;
        for (const RootFill &f : fills) {
            const double left = x - f.x, right = f.x + f.width - x;
            const double top = y - f.y, bottom = f.y + f.height - y;
            const double inside = std::min({left, right, top, bottom});
            if (std::abs(inside) < margin && &f != &fills.front())
                return std::nullopt;
            if (inside > 0)
                colour = QColor::fromRgb(static_cast<QRgb>(f.rgb));
        }
        return colour;
    }
};

// Compares every output pixel with the scene point it was scaled from, skipping pixels within
// `edgePixels` of an edge. Returns an empty string when all match, else the first miss.
QString compareWithScene(const QImage &image, const Scene &scene, QRect source, int tolerance,
                         int edgePixels, int *checked)
{
    const double stepX = double(source.width()) / image.width();
    const double stepY = double(source.height()) / image.height();
    const double margin = edgePixels * std::max(stepX, stepY) + 2;
    *checked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const auto expected = scene.colourAt(source.x() + (x + 0.5) * stepX,
                                                 source.y() + (y + 0.5) * stepY, margin);
            if (!expected)
                continue;
            ++*checked;
            const QColor actual = image.pixelColor(x, y);
            if (!coloursClose(actual, *expected, tolerance))
                return QStringLiteral("pixel %1,%2 is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.name(), expected->name());
        }
    }
    return {};
}

} // namespace

class TestX11Grabber : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void grab_paintedRoot_matchesAfterScaling_data();
    void grab_paintedRoot_matchesAfterScaling();
    void grab_changingSourceSize_staysCorrect();
    void grab_rectangleOutsideRoot_fails();
    void grab_noServer_failsWithoutCrash();
    void grab_sixteenBitServer_isRefused();
    void desktopRect_isRootWindow();
    void frameSource_primaryScreen_framesDecodeToPaintedColours_data();
    void frameSource_primaryScreen_framesDecodeToPaintedColours();

private:
    // One private server per screen size, started on first use.
    std::string displayFor(QSize screen);
    std::map<std::pair<int, int>, std::unique_ptr<XvfbServer>> m_servers;
};

std::string TestX11Grabber::displayFor(QSize screen)
{
    auto &server = m_servers[{screen.width(), screen.height()}];
    if (!server) {
        server = std::make_unique<XvfbServer>(screen.width(), screen.height());
        if (!server->start())
            return {};
        const Scene scene = Scene::fourRectangles(screen);
        if (!fillRootWindow(server->displayName(), scene.fills))
            return {};
    }
    return server->displayName();
}

void TestX11Grabber::cleanupTestCase()
{
    m_servers.clear();
}

void TestX11Grabber::grab_paintedRoot_matchesAfterScaling_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QRect>("source");
    QTest::addColumn<QSize>("output");
    QTest::addColumn<bool>("averaging");
    QTest::addColumn<bool>("sharedMemory");
    const QSize fullHd(1920, 1080), qhd(2560, 1440);
    QTest::newRow("1080p high") << fullHd << QRect({}, fullHd) << QSize(1920, 1080) << true << true;
    QTest::newRow("1080p low") << fullHd << QRect({}, fullHd) << QSize(960, 540) << false << true;
    QTest::newRow("1440p high") << qhd << QRect({}, qhd) << QSize(1920, 1080) << true << true;
    QTest::newRow("1440p low") << qhd << QRect({}, qhd) << QSize(960, 540) << false << true;
    QTest::newRow("1440p quarter enlarged")
        << qhd << QRect(1280, 0, 1280, 720) << QSize(1920, 1080) << true << true;
    QTest::newRow("1080p plain requests")
        << fullHd << QRect({}, fullHd) << QSize(960, 540) << true << false;
}

void TestX11Grabber::grab_paintedRoot_matchesAfterScaling()
{
    QFETCH(QSize, screen);
    QFETCH(QRect, source);
    QFETCH(QSize, output);
    QFETCH(bool, averaging);
    QFETCH(bool, sharedMemory);
    const std::string display = displayFor(screen);
    QVERIFY(!display.empty());

    X11ScreenGrabber grabber(display, sharedMemory
                                          ? X11ScreenCapture::Transfer::SharedMemoryIfOffered
                                          : X11ScreenCapture::Transfer::PlainRequests);
    QImage image(output, QImage::Format_RGB32);
    image.fill(Qt::black);
    const GrabRequest request{source.x(),     source.y(),      source.width(), source.height(),
                              output.width(), output.height(), averaging};
    QVERIFY(grabber.grab(request, image.bits(), image.bytesPerLine()));
    QCOMPARE(grabber.usesSharedMemory(), sharedMemory);

    int checked = 0;
    const QString miss =
        compareWithScene(image, Scene::fourRectangles(screen), source, 3, 2, &checked);
    QVERIFY2(miss.isEmpty(), qPrintable(miss));
    QVERIFY(checked > output.width() * output.height() * 3 / 4);
}

void TestX11Grabber::grab_changingSourceSize_staysCorrect()
{
    const QSize screen(2560, 1440);
    const std::string display = displayFor(screen);
    QVERIFY(!display.empty());
    const Scene scene = Scene::fourRectangles(screen);
    X11ScreenGrabber grabber(display);
    QImage image(960, 540, QImage::Format_RGB32);
    for (const QRect source :
         {QRect(0, 0, 2560, 1440), QRect(0, 720, 1280, 720), QRect(0, 0, 2560, 1440)}) {
        const GrabRequest request{source.x(), source.y(), source.width(), source.height(), 960,
                                  540,        true};
        QVERIFY(grabber.grab(request, image.bits(), image.bytesPerLine()));
        int checked = 0;
        const QString miss = compareWithScene(image, scene, source, 3, 2, &checked);
        QVERIFY2(miss.isEmpty(), qPrintable(miss));
    }
}

void TestX11Grabber::grab_rectangleOutsideRoot_fails()
{
    const std::string display = displayFor(QSize(1920, 1080));
    QVERIFY(!display.empty());
    X11ScreenGrabber grabber(display);
    QImage image(960, 540, QImage::Format_RGB32);
    QVERIFY(
        !grabber.grab({1000, 0, 1920, 1080, 960, 540, true}, image.bits(), image.bytesPerLine()));
    // The connection survives the refused request.
    QVERIFY(grabber.grab({0, 0, 1920, 1080, 960, 540, true}, image.bits(), image.bytesPerLine()));
}

void TestX11Grabber::grab_noServer_failsWithoutCrash()
{
    std::string goneDisplay;
    {
        XvfbServer server(640, 480);
        QVERIFY(server.start());
        goneDisplay = server.displayName();
    }
    X11ScreenGrabber grabber(goneDisplay);
    QImage image(960, 540, QImage::Format_RGB32);
    QVERIFY(!grabber.grab({0, 0, 640, 480, 720, 540, true}, image.bits(), image.bytesPerLine()));
    const DesktopRect desktop = grabber.desktopRect();
    QCOMPARE(desktop.width, 0);
    QCOMPARE(desktop.height, 0);
}

void TestX11Grabber::grab_sixteenBitServer_isRefused()
{
    // 16-bit pixels are not the 32-bit layout the scaler and the encoder read.
    XvfbServer server(640, 480, 16);
    QVERIFY(server.start());
    X11ScreenGrabber grabber(server.displayName());
    QImage image(720, 540, QImage::Format_RGB32);
    for (int tick = 0; tick < 2; ++tick)
        QVERIFY(
            !grabber.grab({0, 0, 640, 480, 720, 540, true}, image.bits(), image.bytesPerLine()));
    QCOMPARE(grabber.desktopRect().width, 640);
}

void TestX11Grabber::desktopRect_isRootWindow()
{
    const std::string display = displayFor(QSize(2560, 1440));
    QVERIFY(!display.empty());
    X11ScreenGrabber grabber(display);
    const DesktopRect desktop = grabber.desktopRect();
    QCOMPARE(QRect(desktop.x, desktop.y, desktop.width, desktop.height), QRect(0, 0, 2560, 1440));
}

void TestX11Grabber::frameSource_primaryScreen_framesDecodeToPaintedColours_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QSize>("output");
    QTest::newRow("high") << 1 << QSize(1920, 1080);
    QTest::newRow("low") << 0 << QSize(960, 540);
}

void TestX11Grabber::frameSource_primaryScreen_framesDecodeToPaintedColours()
{
    QFETCH(int, profile);
    QFETCH(QSize, output);
    // The display this test runs on, as the server would see it.
    const QSize screen(2560, 1440);
    const Scene scene = Scene::fourRectangles(screen);
    QVERIFY(fillRootWindow({}, scene.fills));

    ScreenFrameSource source(createPlatformScreenGrabber());
    const QImage decoded = decodeScreenFrame(source.nextFrame(profile));
    QCOMPARE(decoded.size(), output);
    // JPEG blurs edges and shifts colours a little; the margin and tolerance allow for it.
    int checked = 0;
    const QString miss = compareWithScene(decoded, scene, QRect({}, screen), 24, 10, &checked);
    QVERIFY2(miss.isEmpty(), qPrintable(miss));
    QVERIFY(checked > output.width() * output.height() / 2);
}

REMOTE_XVFB_TEST_MAIN(TestX11Grabber, 2560, 1440)
#include "tst_x11grabber.moc"
