// Monitors of different sizes on one X server, laid out as RandR monitors (LEFT 1920x1080 at
// 0,0, the primary; RIGHT 1280x1024 at 1920,56, leaving a gap above it in the 3200x1080 root):
// the stream's picture and absolute moves follow the choice among them, DAMAGE outside the
// monitor shown is no change, and monitors that go, come back and move while frames are made
// show in the very next frame and move.

#include "FrameSource.h"
#include "LogCapture.h"
#include "PointerRecords.h"
#include "RandrMonitors.h"
#include "RootPainter.h"
#include "ScreenFrameImages.h"
#include "ScreenFrameSource.h"
#include "ScreenSelection.h"
#include "StreamGeometry.h"
#include "X11Display.h"
#include "X11InputSink.h"
#include "X11MonitorList.h"
#include "X11ScreenGrabber.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QTest>

namespace {

constexpr int rootWidth = 3200;
constexpr int rootHeight = 1080;
const DesktopRect left{0, 0, 1920, 1080};
const DesktopRect right{1920, 56, 1280, 1024};
constexpr unsigned long leftColour = 0x2050c0;
constexpr unsigned long rightColour = 0xd06020;
constexpr unsigned long gapColour = 0x30e040;

std::string displayName()
{
    return qEnvironmentVariable("DISPLAY").toStdString();
}

bool layOutTwoMonitors()
{
    return setRandrMonitor(displayName(), "LEFT", left.x, left.y, left.width, left.height, true,
                           true) &&
           setRandrMonitor(displayName(), "RIGHT", right.x, right.y, right.width, right.height,
                           false, false);
}

bool paintMonitors()
{
    // The gap is painted too: black there in a picture is the stream's doing.
    return fillRootWindow(displayName(),
                          {{0, 0, rootWidth, rootHeight, gapColour},
                           {left.x, left.y, left.width, left.height, leftColour},
                           {right.x, right.y, right.width, right.height, rightColour}});
}

QPoint centreOf(const DesktopRect &r)
{
    return {r.x + r.width / 2, r.y + r.height / 2};
}

// 0.5 is 32767 of 0..65535: the pixel just before the middle of an even length.
bool isCentre(QPoint at, QPoint centre)
{
    return std::abs(at.x() - centre.x()) <= 1 && std::abs(at.y() - centre.y()) <= 1;
}

bool near(QRgb pixel, unsigned long rgb)
{
    const auto channel = [](unsigned long v, int shift) { return int((v >> shift) & 0xff); };
    return std::abs(qRed(pixel) - channel(rgb, 16)) <= 12 &&
           std::abs(qGreen(pixel) - channel(rgb, 8)) <= 12 &&
           std::abs(qBlue(pixel) - channel(rgb, 0)) <= 12;
}

QSize outputFor(const DesktopRect &r)
{
    return streamOutputSize(QSize(r.width, r.height), QSize(1920, 1080));
}

struct Stream
{
    std::shared_ptr<ScreenSelection> selection;
    ScreenFrameSource source;
    explicit Stream(std::shared_ptr<ScreenSelection> chosen)
        : selection(chosen),
          source(std::make_unique<X11ScreenGrabber>(), createFrameEncoder(), std::move(chosen))
    {}
    QImage frame(bool force = true)
    {
        FrameRequest request;
        request.streamProfile = 1;
        request.force = force;
        return decodeScreenFrame(source.nextFrame(request));
    }
};

} // namespace

class TestMonitorsX11 : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(layOutTwoMonitors());
        QVERIFY(paintMonitors());
        m_display.warp(QPoint(5, 5));
    }

    void monitorList_givesTheRandrMonitors_primaryFirst()
    {
        // RIGHT is defined first: the primary still leads.
        QVERIFY(deleteRandrMonitor(displayName(), "LEFT"));
        QVERIFY(layOutTwoMonitors());
        X11MonitorList list;
        const std::vector<Monitor> monitors = list.monitors();
        QCOMPARE(monitors.size(), std::size_t(2));
        QCOMPARE(monitors[0], (Monitor{"LEFT", left, true}));
        QCOMPARE(monitors[1], (Monitor{"RIGHT", right, false}));
        m_display.warp(QPoint(2000, 600));
        QTRY_COMPARE(list.pointer().value_or(DesktopPoint{}), (DesktopPoint{2000, 600}));
    }

    void absoluteCentre_landsOnTheChosenMonitor_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QPoint>("pointerBefore");
        QTest::addColumn<QPoint>("centre");
        QTest::newRow("primary") << "primary" << QPoint(3000, 900) << centreOf(left);
        QTest::newRow("left") << "monitor:LEFT" << QPoint(3000, 900) << centreOf(left);
        QTest::newRow("right") << "monitor:RIGHT" << QPoint(5, 5) << centreOf(right);
        QTest::newRow("all") << "all" << QPoint(5, 5) << QPoint(1600, 540);
        QTest::newRow("pointer on right") << "pointer" << QPoint(3000, 900) << centreOf(right);
        QTest::newRow("pointer on left") << "pointer" << QPoint(100, 900) << centreOf(left);
        QTest::newRow("gone: primary") << "monitor:GONE" << QPoint(3000, 900) << centreOf(left);
    }

    void absoluteCentre_landsOnTheChosenMonitor()
    {
        QFETCH(QString, choice);
        QFETCH(QPoint, pointerBefore);
        QFETCH(QPoint, centre);
        m_display.warp(pointerBefore);
        QTRY_COMPARE(m_display.position(), pointerBefore);
        const auto sink = X11InputSink::open();
        QVERIFY(sink);
        sink->aimAbsoluteMovesAt(
            std::make_shared<ScreenSelection>(ScreenChoice::parse(choice.toStdString())));
        // What "ABS:0.5,0.5" injects.
        const InputRecord move = absoluteMoveRecord(0.5f, 0.5f);
        sink->send({&move, 1}, 0);
        QTRY_VERIFY2(isCentre(m_display.position(), centre),
                     qPrintable(QStringLiteral("at %1,%2")
                                    .arg(m_display.position().x())
                                    .arg(m_display.position().y())));
    }

    void frame_showsTheChosenMonitor_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<unsigned long>("colour");
        QTest::newRow("primary") << "primary" << QPoint(3190, 1070) << outputFor(left)
                                 << leftColour;
        QTest::newRow("right") << "monitor:RIGHT" << QPoint(5, 5) << outputFor(right)
                               << rightColour;
        QTest::newRow("pointer on right")
            << "pointer" << QPoint(3190, 1070) << outputFor(right) << rightColour;
        QTest::newRow("pointer on left")
            << "pointer" << QPoint(1910, 1070) << outputFor(left) << leftColour;
    }

    void frame_showsTheChosenMonitor()
    {
        QFETCH(QString, choice);
        QFETCH(QPoint, pointer);
        QFETCH(QSize, size);
        QFETCH(unsigned long, colour);
        m_display.warp(pointer);
        QTRY_COMPARE(m_display.position(), pointer);
        Stream stream(std::make_shared<ScreenSelection>(ScreenChoice::parse(choice.toStdString())));
        const QImage image = stream.frame();
        QCOMPARE(image.size(), size);
        // Every part of the picture away from the pointer's corner is the monitor's.
        for (const QPoint at : {QPoint(4, 4), QPoint(size.width() / 2, size.height() / 2),
                                QPoint(size.width() - 40, 4), QPoint(4, size.height() - 4)})
            QVERIFY2(near(image.pixel(at), colour),
                     qPrintable(QString::number(image.pixel(at), 16)));
    }

    void frame_ofAllMonitors_isTheBoundingBox_blackOutsideEveryMonitor()
    {
        Stream stream(std::make_shared<ScreenSelection>(ScreenChoice::parse("all")));
        const QImage image = stream.frame();
        const QSize size = outputFor({0, 0, rootWidth, rootHeight});
        QCOMPARE(image.size(), size);
        const double scale = double(size.width()) / rootWidth;
        const auto at = [&](int x, int y) { return image.pixel(int(x * scale), int(y * scale)); };
        QVERIFY(near(at(960, 540), leftColour));
        QVERIFY(near(at(2560, 600), rightColour));
        QVERIFY(near(at(3150, 1050), rightColour));
        // The gap above the shorter monitor is painted green on the root: it comes out black.
        QVERIFY2(near(at(2560, 20), 0x000000), qPrintable(QString::number(at(2560, 20), 16)));
        QVERIFY(near(at(3150, 20), 0x000000));
    }

    void followThePointer_switchesWhenThePointerCrosses()
    {
        Stream stream(std::make_shared<ScreenSelection>(ScreenChoice::parse("pointer")));
        m_display.warp(QPoint(1000, 1000));
        QTRY_COMPARE(m_display.position(), QPoint(1000, 1000));
        QImage image = stream.frame();
        QCOMPARE(image.size(), outputFor(left));
        QVERIFY(near(image.pixel(4, 4), leftColour));
        // Not forced: crossing over is reason enough for a frame.
        m_display.warp(QPoint(2500, 1000));
        QTRY_COMPARE(m_display.position(), QPoint(2500, 1000));
        image = stream.frame(false);
        QCOMPARE(image.size(), outputFor(right));
        QVERIFY(near(image.pixel(4, 4), rightColour));
        m_display.warp(QPoint(300, 200));
        QTRY_COMPARE(m_display.position(), QPoint(300, 200));
        image = stream.frame(false);
        QCOMPARE(image.size(), outputFor(left));
    }

    void newChoice_showsInTheNextFrame_unforced()
    {
        auto selection = std::make_shared<ScreenSelection>(ScreenChoice::parse("monitor:LEFT"));
        Stream stream(selection);
        QCOMPARE(stream.frame().size(), outputFor(left));
        QVERIFY(stream.frame(false).isNull()); // nothing changed
        selection->setChoice(ScreenChoice::parse("monitor:RIGHT"));
        QImage image = stream.frame(false);
        QCOMPARE(image.size(), outputFor(right));
        QVERIFY(near(image.pixel(600, 500), rightColour));
        selection->setChoice(ScreenChoice::parse("all"));
        image = stream.frame(false);
        QCOMPARE(image.size(), outputFor({0, 0, rootWidth, rootHeight}));
    }

    void drawingOnAnotherMonitor_isNoChange()
    {
        Stream stream(std::make_shared<ScreenSelection>(ScreenChoice::parse("monitor:LEFT")));
        QVERIFY(!stream.frame().isNull());
        QVERIFY(fillRootWindow(displayName(), {{2200, 300, 200, 200, 0xffffff}}));
        QVERIFY(stream.frame(false).isNull());
        QVERIFY(fillRootWindow(displayName(), {{200, 300, 200, 200, 0xffffff}}));
        const QImage image = stream.frame(false);
        QVERIFY(!image.isNull());
        QVERIFY(near(image.pixel(300, 400), 0xffffff));
    }

    // Hot-plug as the server allows it: the monitor is deleted and defined again by hand.
    void monitorRemovedAndAdded_whileStreaming()
    {
        LogCapture log;
        auto selection = std::make_shared<ScreenSelection>(
            ScreenChoice::parse("monitor:RIGHT"),
            [](const std::string &line) { qWarning().noquote() << QString::fromStdString(line); });
        Stream stream(selection);
        const auto sink = X11InputSink::open();
        QVERIFY(sink);
        sink->aimAbsoluteMovesAt(selection);
        const InputRecord centre = absoluteMoveRecord(0.5f, 0.5f);
        QCOMPARE(stream.frame().size(), outputFor(right));

        QVERIFY(deleteRandrMonitor(displayName(), "RIGHT"));
        QImage image = stream.frame(false);
        QCOMPARE(image.size(), outputFor(left));
        QVERIFY(near(image.pixel(900, 500), leftColour));
        QCOMPARE(log.warnings(),
                 QStringList{"Screen: monitor RIGHT is gone: the primary monitor is shown and "
                             "aimed at instead"});
        sink->send({&centre, 1}, 0);
        QTRY_VERIFY(isCentre(m_display.position(), centreOf(left)));

        // Back, elsewhere and smaller: the next frame and move use where it is now.
        const DesktopRect moved{1920, 200, 1024, 768};
        QVERIFY(setRandrMonitor(displayName(), "RIGHT", moved.x, moved.y, moved.width, moved.height,
                                false, false));
        image = stream.frame(false);
        QCOMPARE(image.size(), outputFor(moved));
        QVERIFY(near(image.pixel(image.width() / 2, image.height() / 2), rightColour));
        QCOMPARE(log.warnings().last(), QStringLiteral("Screen: monitor RIGHT is back"));
        sink->send({&centre, 1}, 0);
        QTRY_VERIFY(isCentre(m_display.position(), centreOf(moved)));
    }

private:
    X11Display m_display;
};

REMOTE_XVFB_TEST_MAIN(TestMonitorsX11, rootWidth, rootHeight)

#include "tst_monitors_x11.moc"
