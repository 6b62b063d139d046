#include "FrameLineDemuxer.h"
#include "PhoneGreeter.h"
#include "PlatformScreenGrabber.h"
#include "RootPainter.h"
#include "ScreenFrameImages.h"
#include "ScreenFrameSource.h"
#include "WifiServer.h"
#include "X11Display.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <cstdio>

namespace {

const QSize screenSize(1366, 768);

// A phone on loopback that keeps the frames it receives, decoded.
class Phone : public QObject
{
public:
    explicit Phone(quint16 port)
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            demuxer.append(socket.readAll());
            while (const auto item = demuxer.next()) {
                if (item->kind == FrameLineDemuxer::Item::Kind::Frame) {
                    jpegs.append(item->data);
                    frames.append(QImage::fromData(item->data, "JPG"));
                }
            }
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write("CLIENT_HELLO\n");
    }
    QTcpSocket socket;
    FrameLineDemuxer demuxer;
    QList<QByteArray> jpegs;
    QList<QImage> frames;
};

} // namespace

// A server given the platform's screen source streams the display the application runs on.
class TestWifiStreamScreen : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void stream_platformSource_sendsTheScreen_data();
    void stream_platformSource_sendsTheScreen();
    void stream_stillScreen_aWindowDrawnShowsInTheNextNewFrame();

private:
    std::unique_ptr<WifiServer> server;
    std::unique_ptr<PhoneGreeter> greeter;
    std::unique_ptr<Phone> phone;
    bool connectPhone();
};

void TestWifiStreamScreen::init()
{
    server = std::make_unique<WifiServer>(0, nullptr, 0);
    greeter = std::make_unique<PhoneGreeter>(*server);
    server->setFrameSourceFactory(
        [] { return std::make_unique<ScreenFrameSource>(createPlatformScreenGrabber()); });
    QVERIFY(server->startServer());
}

void TestWifiStreamScreen::cleanup()
{
    phone.reset();
    server.reset();
}

bool TestWifiStreamScreen::connectPhone()
{
    QSignalSpy connected(server.get(), &WifiServer::linkOpened);
    phone = std::make_unique<Phone>(server->serverPort());
    return phone->socket.waitForConnected(5000) && (connected.size() > 0 || connected.wait(5000));
}

void TestWifiStreamScreen::stream_platformSource_sendsTheScreen_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QSize>("output");
    QTest::newRow("high") << 1 << QSize(1920, 1079);
    QTest::newRow("low") << 0 << QSize(960, 539);
}

void TestWifiStreamScreen::stream_platformSource_sendsTheScreen()
{
    QFETCH(int, profile);
    QFETCH(QSize, output);
    // Left half red, right half blue, and a green pointer with its hot spot in the blue half.
    QVERIFY(fillRootWindow({}, {{0, 0, 683, 768, 0xe01010}, {683, 0, 683, 768, 0x1020e0}}));
    X11Display user;
    const QColor pointerColour(20, 230, 20);
    QVERIFY(user.setRootCursor(32, pointerColour, {0, 0}));
    const QPoint pointer(1000, 500);
    user.warp(pointer);

    QVERIFY(connectPhone());
    server->configureStream(profile);
    server->setStreamingEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(!phone->frames.isEmpty(), 10000);
    const QImage frame = phone->frames.first();
    QCOMPARE(frame.size(), output);
    QVERIFY(coloursClose(frame.pixelColor(output.width() / 4, output.height() / 2),
                         QColor(0xe0, 0x10, 0x10), 24));
    QVERIFY(coloursClose(frame.pixelColor(output.width() * 3 / 4, output.height() / 4),
                         QColor(0x10, 0x20, 0xe0), 24));
    // The pointer stands where the user aims, scaled with the picture.
    const double scale = double(output.width()) / screenSize.width();
    const QPoint middle = (QPointF(pointer + QPoint(16, 16)) * scale).toPoint();
    QVERIFY2(coloursClose(frame.pixelColor(middle), pointerColour, 40),
             qPrintable(frame.pixelColor(middle).name()));
    server->stopServer();
}

void TestWifiStreamScreen::stream_stillScreen_aWindowDrawnShowsInTheNextNewFrame()
{
    QVERIFY(fillRootWindow({}, {{0, 0, 1366, 768, 0x404040}}));
    X11Display user;
    user.warp({5, 5});
    QVERIFY(connectPhone());
    server->configureStream(1);
    server->setStreamingEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(!phone->frames.isEmpty(), 10000);
    const QByteArray still = phone->jpegs.first();
    const qsizetype before = phone->frames.size();

    QElapsedTimer clock;
    clock.start();
    X11Display other;
    QVERIFY(other.mapSolidWindow({400, 200, 300, 200}, 0x20c040));
    // Frames of the still screen grabbed before the window came may still arrive; the first one
    // that differs shows the window.
    qsizetype firstNew = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (qsizetype i = before; i < phone->jpegs.size() && firstNew < 0; ++i) {
                if (phone->jpegs.at(i) != still)
                    firstNew = i;
            }
            return firstNew >= 0;
        }(),
        10000);
    qInfo("the window showed %lld ms after it was mapped, %lld frame(s) after the still one",
          static_cast<long long>(clock.elapsed()), static_cast<long long>(firstNew - before + 1));
    const QImage shown = phone->frames.at(firstNew);
    const double scale = 1920.0 / 1366.0;
    QVERIFY2(coloursClose(shown.pixelColor((QPointF(550, 300) * scale).toPoint()),
                          QColor(0x20, 0xc0, 0x40), 24),
             qPrintable(shown.pixelColor((QPointF(550, 300) * scale).toPoint()).name()));
    QVERIFY(coloursClose(shown.pixelColor((QPointF(100, 600) * scale).toPoint()),
                         QColor(0x40, 0x40, 0x40), 24));
    server->stopServer();
}

REMOTE_XVFB_TEST_MAIN(TestWifiStreamScreen, 1366, 768)
#include "tst_wifistream_screen.moc"
