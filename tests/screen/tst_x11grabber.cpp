#include "ArgbScaler.h"
#include "PlatformScreenGrabber.h"
#include "RootPainter.h"
#include "ScreenFrameImages.h"
#include "ScreenFrameSource.h"
#include "X11Display.h"
#include "X11ScreenGrabber.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>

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
                         int edgePixels, int *checked, QRect skipped = {})
{
    const double stepX = double(source.width()) / image.width();
    const double stepY = double(source.height()) / image.height();
    const double margin = edgePixels * std::max(stepX, stepY) + 2;
    *checked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double sourceX = source.x() + (x + 0.5) * stepX;
            const double sourceY = source.y() + (y + 0.5) * stepY;
            if (skipped.adjusted(-margin, -margin, margin, margin)
                    .contains(QPoint(int(sourceX), int(sourceY))))
                continue;
            const auto expected = scene.colourAt(sourceX, sourceY, margin);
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

// A grabbed picture as an image, without copying it.
QImage asImage(const ScreenPixels &pixels)
{
    return QImage(pixels.data, pixels.width, pixels.height, pixels.bytesPerLine,
                  QImage::Format_RGB32);
}

GrabRequest grabOf(QRect source, QSize output, bool averaging, bool pointer = false, int buffer = 0)
{
    GrabRequest request;
    request.sourceX = source.x();
    request.sourceY = source.y();
    request.sourceWidth = source.width();
    request.sourceHeight = source.height();
    request.outputWidth = output.width();
    request.outputHeight = output.height();
    request.averaging = averaging;
    request.drawPointer = pointer;
    request.buffer = buffer;
    return request;
}

const QColor cursorColour(250, 0, 250);
constexpr int cursorSize = 32;
const QPoint cursorHotSpot(8, 4);

} // namespace

class TestX11Grabber : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void grab_paintedRoot_matchesAfterScaling_data();
    void grab_paintedRoot_matchesAfterScaling();
    void grab_scaledAsItArrives_matchesScalingTheWholeCapture_data();
    void grab_scaledAsItArrives_matchesScalingTheWholeCapture();
    void grab_changingSourceSize_staysCorrect();
    void grab_onlyChanges_matchesAWholeGrab_data();
    void grab_onlyChanges_matchesAWholeGrab();
    void grab_buffersKeepTheirPicturesApart_data();
    void grab_buffersKeepTheirPicturesApart();
    void grab_rectangleOutsideRoot_fails();
    void grab_noServer_failsWithoutCrash();
    void grab_sixteenBitServer_isRefused();
    void desktopRect_isRootWindow();
    void grab_pointer_drawnAtItsPositionScaledWithThePicture_data();
    void grab_pointer_drawnAtItsPositionScaledWithThePicture();
    void changedSinceLastGrab_seesDrawingAndThePointer_data();
    void changedSinceLastGrab_seesDrawingAndThePointer();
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
    QTest::newRow("1080p low, plain requests")
        << fullHd << QRect({}, fullHd) << QSize(960, 540) << false << false;
    QTest::newRow("1440p quarter, pixel-dropping")
        << qhd << QRect(1280, 720, 1280, 720) << QSize(960, 540) << false << true;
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
    const ScreenPixels pixels = grabber.grab(grabOf(source, output, averaging));
    QVERIFY(!pixels.isNull());
    QCOMPARE(QSize(pixels.width, pixels.height), output);
    QCOMPARE(grabber.usesSharedMemory(), sharedMemory);

    int checked = 0;
    const QString miss =
        compareWithScene(asImage(pixels), Scene::fourRectangles(screen), source, 3, 2, &checked);
    QVERIFY2(miss.isEmpty(), qPrintable(miss));
    QVERIFY(checked > output.width() * output.height() * 3 / 4);
}

void TestX11Grabber::grab_scaledAsItArrives_matchesScalingTheWholeCapture_data()
{
    QTest::addColumn<QRect>("source");
    QTest::addColumn<QSize>("output");
    QTest::newRow("whole screen, many bands") << QRect(0, 0, 2560, 1440) << QSize(1920, 1080);
    QTest::newRow("odd part, odd size") << QRect(317, 203, 2001, 1111) << QSize(999, 555);
}

void TestX11Grabber::grab_scaledAsItArrives_matchesScalingTheWholeCapture()
{
    QFETCH(QRect, source);
    QFETCH(QSize, output);
    const std::string display = displayFor(QSize(2560, 1440));
    QVERIFY(!display.empty());
    X11ScreenGrabber grabber(display);
    const ScreenPixels full = grabber.grab(grabOf(source, source.size(), true, false, 0));
    QVERIFY(!full.isNull());
    std::vector<std::uint8_t> expected(std::size_t(output.width()) * 4 * output.height());
    QVERIFY(scaleArgb(full.data, full.bytesPerLine, full.width, full.height, expected.data(),
                      output.width() * 4, output.width(), output.height(), true));

    const ScreenPixels scaled = grabber.grab(grabOf(source, output, true, false, 1));
    QVERIFY(!scaled.isNull());
    QCOMPARE(scaled.bytesPerLine, std::ptrdiff_t(output.width()) * 4);
    QVERIFY(std::equal(expected.begin(), expected.end(), scaled.data));
}

void TestX11Grabber::grab_changingSourceSize_staysCorrect()
{
    const QSize screen(2560, 1440);
    const std::string display = displayFor(screen);
    QVERIFY(!display.empty());
    const Scene scene = Scene::fourRectangles(screen);
    X11ScreenGrabber grabber(display);
    for (const QRect source :
         {QRect(0, 0, 2560, 1440), QRect(0, 720, 1280, 720), QRect(0, 0, 2560, 1440)}) {
        const ScreenPixels pixels = grabber.grab(grabOf(source, QSize(960, 540), true));
        QVERIFY(!pixels.isNull());
        int checked = 0;
        const QString miss = compareWithScene(asImage(pixels), scene, source, 3, 2, &checked);
        QVERIFY2(miss.isEmpty(), qPrintable(miss));
    }
}

void TestX11Grabber::grab_onlyChanges_matchesAWholeGrab_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QRect>("source");
    QTest::addColumn<QSize>("output");
    QTest::addColumn<bool>("averaging");
    QTest::addColumn<bool>("sharedMemory");
    QTest::newRow("same size") << QSize(1280, 720) << QRect(0, 0, 1280, 720) << QSize(1280, 720)
                               << true << true;
    QTest::newRow("scaled down") << QSize(2560, 1440) << QRect(0, 0, 2560, 1440)
                                 << QSize(1920, 1080) << true << true;
    QTest::newRow("a part, enlarged")
        << QSize(1280, 720) << QRect(320, 180, 640, 360) << QSize(960, 540) << true << true;
    QTest::newRow("pixels dropped by the server")
        << QSize(1920, 1080) << QRect(0, 0, 1920, 1080) << QSize(960, 540) << false << true;
    QTest::newRow("a part, pixels dropped by the server at an odd ratio")
        << QSize(1280, 720) << QRect(117, 63, 1001, 611) << QSize(700, 401) << false << true;
    QTest::newRow("pixels dropped by the server, plain requests")
        << QSize(1280, 720) << QRect(0, 0, 1280, 720) << QSize(640, 360) << false << false;
}

void TestX11Grabber::grab_onlyChanges_matchesAWholeGrab()
{
    // A grabber reading only what changed, step after step into alternate buffers, shows what a
    // grab reading everything shows: nothing drawn is missed, and no pointer left behind.
    QFETCH(QSize, screen);
    QFETCH(QRect, source);
    QFETCH(QSize, output);
    QFETCH(bool, averaging);
    QFETCH(bool, sharedMemory);
    XvfbServer server(screen.width(), screen.height());
    QVERIFY(server.start());
    const std::string display = server.displayName();
    // Every pixel differs from its neighbours, so that any row left stale shows.
    std::vector<std::uint32_t> picture(std::size_t(screen.width()) * screen.height());
    std::mt19937 random(7);
    for (std::uint32_t &pixel : picture)
        pixel = static_cast<std::uint32_t>(random()) & 0xffffff;
    QVERIFY(paintRootPicture(display, reinterpret_cast<const std::uint8_t *>(picture.data()),
                             std::ptrdiff_t(screen.width()) * 4, screen.width(), screen.height()));
    X11Display user(display.c_str());
    QVERIFY(user.setRootCursor(cursorSize, cursorColour, cursorHotSpot));
    user.warp(source.center());
    X11Display other(display.c_str());

    const int w = screen.width();
    const int h = screen.height();
    const QPoint middle = source.center();
    const std::vector<std::pair<const char *, std::function<bool()>>> steps = {
        {"the first grab", [] { return true; }},
        {"a small rectangle",
         [&] {
             return fillRootWindow(display, {{middle.x() - 10, middle.y() + 7, 31, 5, 0xff0000}});
         }},
        {"the pointer moved",
         [&] {
             user.warp(middle + QPoint(101, -57));
             return true;
         }},
        {"nothing", [] { return true; }},
        {"two rectangles far apart",
         [&] {
             return fillRootWindow(display,
                                   {{source.x() + 3, source.y(), 40, 9, 0x00ff00},
                                    {source.right() - 60, source.bottom() - 4, 60, 5, 0x0000ff}});
         }},
        {"a window of another client",
         [&] {
             return other.mapSolidWindow({middle.x() - 50, middle.y() - 40, 90, 70}, 0x3060c0);
         }},
        {"the pointer moved, drawing beside it",
         [&] {
             user.warp(middle + QPoint(-77, 33));
             return fillRootWindow(display, {{middle.x() - 200, middle.y() - 100, 7, 3, 0xffffff}});
         }},
        {"a column the whole height",
         [&] {
             return fillRootWindow(display, {{middle.x(), 0, 2, h, 0x808000}});
         }},
        {"outside the part shown",
         [&] {
             return fillRootWindow(display, {{0, 0, w, std::max(1, source.y()), 0x00ffff}});
         }},
        {"the pointer back",
         [&] {
             user.warp(source.center());
             return true;
         }},
    };

    X11ScreenGrabber changes(display, sharedMemory
                                          ? X11ScreenCapture::Transfer::SharedMemoryIfOffered
                                          : X11ScreenCapture::Transfer::PlainRequests);
    X11ScreenGrabber whole(display);
    const std::ptrdiff_t rowBytes = std::ptrdiff_t(output.width()) * 4;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        QVERIFY2(steps[i].second(), steps[i].first);
        GrabRequest request = grabOf(source, output, averaging, true, int(i % 2));
        request.onlyChanges = true;
        const ScreenPixels updated = changes.grab(request);
        request.onlyChanges = false;
        const ScreenPixels expected = whole.grab(request);
        QVERIFY(!updated.isNull() && !expected.isNull());
        for (int y = 0; y < output.height(); ++y) {
            if (std::memcmp(updated.data + y * updated.bytesPerLine,
                            expected.data + y * expected.bytesPerLine,
                            static_cast<std::size_t>(rowBytes)) != 0)
                QFAIL(qPrintable(QStringLiteral("after %1: row %2 differs")
                                     .arg(QLatin1String(steps[i].first))
                                     .arg(y)));
        }
    }
}

void TestX11Grabber::grab_buffersKeepTheirPicturesApart_data()
{
    QTest::addColumn<QSize>("output");
    QTest::addColumn<bool>("averaging");
    QTest::newRow("same size: the capture itself") << QSize(1920, 1080) << true;
    QTest::newRow("scaled") << QSize(960, 540) << true;
    QTest::newRow("scaled by the server into each buffer") << QSize(960, 540) << false;
}

void TestX11Grabber::grab_buffersKeepTheirPicturesApart()
{
    // The picture in one buffer is encoded while the next is grabbed into the other.
    QFETCH(QSize, output);
    QFETCH(bool, averaging);
    XvfbServer server(1920, 1080);
    QVERIFY(server.start());
    const QRect source(0, 0, 1920, 1080);
    X11ScreenGrabber grabber(server.displayName());
    QVERIFY(fillRootWindow(server.displayName(), {{0, 0, 1920, 1080, 0xd02020}}));
    const ScreenPixels first = grabber.grab(grabOf(source, output, averaging, false, 0));
    QVERIFY(fillRootWindow(server.displayName(), {{0, 0, 1920, 1080, 0x2020d0}}));
    const ScreenPixels second = grabber.grab(grabOf(source, output, averaging, false, 1));
    QVERIFY(!first.isNull() && !second.isNull());
    QVERIFY(first.data != second.data);
    const QPoint middle(output.width() / 2, output.height() / 2);
    QCOMPARE(asImage(first).pixelColor(middle), QColor(0xd0, 0x20, 0x20));
    QCOMPARE(asImage(second).pixelColor(middle), QColor(0x20, 0x20, 0xd0));

    // A buffer is reused in place by the next grab into it.
    const ScreenPixels again = grabber.grab(grabOf(source, output, averaging, false, 0));
    QCOMPARE(again.data, first.data);
    QCOMPARE(asImage(again).pixelColor(middle), QColor(0x20, 0x20, 0xd0));
}

void TestX11Grabber::grab_rectangleOutsideRoot_fails()
{
    const std::string display = displayFor(QSize(1920, 1080));
    QVERIFY(!display.empty());
    X11ScreenGrabber grabber(display);
    QVERIFY(grabber.grab(grabOf({1000, 0, 1920, 1080}, {960, 540}, true)).isNull());
    // The connection survives the refused request.
    QVERIFY(!grabber.grab(grabOf({0, 0, 1920, 1080}, {960, 540}, true)).isNull());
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
    QVERIFY(grabber.grab(grabOf({0, 0, 640, 480}, {720, 540}, true)).isNull());
    QVERIFY(grabber.changedSinceLastGrab());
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
    for (int tick = 0; tick < 2; ++tick)
        QVERIFY(grabber.grab(grabOf({0, 0, 640, 480}, {720, 540}, true)).isNull());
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

void TestX11Grabber::grab_pointer_drawnAtItsPositionScaledWithThePicture_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("output");
    QTest::addColumn<bool>("averaging");
    QTest::addColumn<QPoint>("pointer");
    QTest::newRow("1080p same size")
        << QSize(1920, 1080) << QSize(1920, 1080) << true << QPoint(400, 300);
    QTest::newRow("1080p halved, averaging")
        << QSize(1920, 1080) << QSize(960, 540) << true << QPoint(1501, 777);
    QTest::newRow("1080p halved, pixel-dropping")
        << QSize(1920, 1080) << QSize(960, 540) << false << QPoint(640, 900);
    QTest::newRow("1440p to 1080p")
        << QSize(2560, 1440) << QSize(1920, 1080) << true << QPoint(2000, 200);
    QTest::newRow("1080p, cut at the right edge")
        << QSize(1920, 1080) << QSize(1920, 1080) << true << QPoint(1915, 500);
}

void TestX11Grabber::grab_pointer_drawnAtItsPositionScaledWithThePicture()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, output);
    QFETCH(bool, averaging);
    QFETCH(QPoint, pointer);
    XvfbServer server(screen.width(), screen.height());
    QVERIFY(server.start());
    QVERIFY(
        fillRootWindow(server.displayName(), {{0, 0, screen.width(), screen.height(), 0x202020}}));
    X11Display user(server.displayName().c_str());
    QVERIFY(user.setRootCursor(cursorSize, cursorColour, cursorHotSpot));
    user.warp(pointer);

    X11ScreenGrabber grabber(server.displayName());
    const ScreenPixels pixels = grabber.grab(grabOf(QRect({}, screen), output, averaging, true));
    QVERIFY(!pixels.isNull());
    const QImage image = asImage(pixels);

    const double scale = double(output.width()) / screen.width();
    const QRectF drawn(QPointF(pointer - cursorHotSpot) * scale,
                       QSizeF(cursorSize, cursorSize) * scale);
    const QPoint inside = drawn.center().toPoint();
    // Scaling by a ratio other than a power of two rounds the colour a little.
    if (inside.x() < output.width())
        QVERIFY2(coloursClose(image.pixelColor(inside), cursorColour, 4),
                 qPrintable(image.pixelColor(inside).name()));
    // Inside the part of it that shows, and only there.
    const QPoint lastShown(std::min(int(drawn.right()) - 1, output.width() - 1),
                           int(drawn.bottom()) - 1);
    QVERIFY2(coloursClose(image.pixelColor(lastShown), cursorColour, 4),
             qPrintable(image.pixelColor(lastShown).name()));
    const QColor background(0x20, 0x20, 0x20);
    QVERIFY(
        coloursClose(image.pixelColor(drawn.topLeft().toPoint() - QPoint(3, 3)), background, 2));
    QVERIFY(coloursClose(image.pixelColor(QPoint(int(drawn.left()) - 3, int(drawn.bottom()) + 3)),
                         background, 2));

    // Asked not to, the grabber leaves the picture as the screen has it.
    const QImage bare = asImage(grabber.grab(grabOf(QRect({}, screen), output, averaging, false)));
    QVERIFY(coloursClose(bare.pixelColor(lastShown), background, 2));
}

void TestX11Grabber::changedSinceLastGrab_seesDrawingAndThePointer_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("changed");
    QTest::newRow("nothing") << "nothing" << false;
    QTest::newRow("a rectangle drawn on the root") << "fill" << true;
    QTest::newRow("a window mapped") << "window" << true;
    QTest::newRow("the pointer moved") << "move" << true;
    QTest::newRow("the cursor's image changed") << "cursor" << true;
}

void TestX11Grabber::changedSinceLastGrab_seesDrawingAndThePointer()
{
    QFETCH(QString, change);
    QFETCH(bool, changed);
    XvfbServer server(1280, 720);
    QVERIFY(server.start());
    X11Display user(server.displayName().c_str());
    QVERIFY(user.setRootCursor(16, cursorColour, {0, 0}));
    user.warp({100, 100});
    X11ScreenGrabber grabber(server.displayName());
    QVERIFY(grabber.changedSinceLastGrab()); // nothing grabbed yet
    QVERIFY(!grabber.grab(grabOf({0, 0, 1280, 720}, {960, 540}, true, true)).isNull());
    QVERIFY(!grabber.changedSinceLastGrab());

    if (change == QLatin1String("fill")) {
        QVERIFY(fillRootWindow(server.displayName(), {{600, 300, 20, 20, 0x00ff00}}));
    } else if (change == QLatin1String("window")) {
        // A window of another client, drawn over the root.
        QVERIFY(fillRootWindow(server.displayName(), {}));
        X11Display other(server.displayName().c_str());
        QVERIFY(other.mapSolidWindow({50, 50, 200, 100}, 0x3060c0));
        QTRY_VERIFY(grabber.changedSinceLastGrab());
        return;
    } else if (change == QLatin1String("move")) {
        user.warp({300, 200});
    } else if (change == QLatin1String("cursor")) {
        QVERIFY(user.setRootCursor(24, QColor(10, 200, 10), {2, 2}));
    }
    if (changed) {
        QTRY_VERIFY(grabber.changedSinceLastGrab());
        // The next grab shows it; after that, nothing is new again.
        QVERIFY(!grabber.grab(grabOf({0, 0, 1280, 720}, {960, 540}, true, true)).isNull());
    }
    QVERIFY(!grabber.changedSinceLastGrab());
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
    // The display this test runs on, as the server would see it, with the pointer over the
    // background.
    const QSize screen(2560, 1440);
    const Scene scene = Scene::fourRectangles(screen);
    QVERIFY(fillRootWindow({}, scene.fills));
    X11Display user;
    QVERIFY(user.setRootCursor(cursorSize, cursorColour, cursorHotSpot));
    const QPoint pointer(1200, 700);
    user.warp(pointer);

    ScreenFrameSource source(createPlatformScreenGrabber());
    const QImage decoded =
        decodeScreenFrame(source.nextFrame({profile, ScreenFrameSource::primaryScreenRect()}));
    QCOMPARE(decoded.size(), output);
    // JPEG blurs edges and shifts colours a little; the margin and tolerance allow for it.
    const QRect cursor(pointer - cursorHotSpot, QSize(cursorSize, cursorSize));
    int checked = 0;
    const QString miss =
        compareWithScene(decoded, scene, QRect({}, screen), 24, 10, &checked, cursor);
    QVERIFY2(miss.isEmpty(), qPrintable(miss));
    QVERIFY(checked > output.width() * output.height() / 2);

    // The pointer is where the phone's user aims.
    const double scale = double(output.width()) / screen.width();
    const QPoint middle = (QPointF(cursor.center()) * scale).toPoint();
    QVERIFY2(coloursClose(decoded.pixelColor(middle), cursorColour, 40),
             qPrintable(decoded.pixelColor(middle).name()));
}

REMOTE_XVFB_TEST_MAIN(TestX11Grabber, 2560, 1440)
#include "tst_x11grabber.moc"
