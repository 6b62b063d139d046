#include "FrameLineDemuxer.h"
#include "PlatformScreenGrabber.h"
#include "RootPainter.h"
#include "ScreenFrameImages.h"
#include "ScreenFrameSource.h"
#include "WifiServer.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <cstdio>

// A server given the platform's screen source streams the display the application runs on.
class TestWifiStreamScreen : public QObject
{
    Q_OBJECT

private slots:
    void stream_platformSource_sendsTheScreen_data();
    void stream_platformSource_sendsTheScreen();
};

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
    // Left half red, right half blue, on this test's 1366x768 display.
    QVERIFY(fillRootWindow({}, {{0, 0, 683, 768, 0xe01010}, {683, 0, 683, 768, 0x1020e0}}));

    WifiServer server(0, nullptr, 0);
    server.setFrameSource(std::make_unique<ScreenFrameSource>(createPlatformScreenGrabber()));
    QVERIFY(server.startServer());
    QSignalSpy connected(&server, &WifiServer::linkOpened);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(connected.size(), 1);
    server.configureStream(profile);
    server.setStreamingEnabled(true);

    QByteArray received;
    connect(&client, &QTcpSocket::readyRead, &client, [&] { received += client.readAll(); });
    FrameLineDemuxer reader;
    std::optional<FrameLineDemuxer::Item> item;
    const auto firstItem = [&] {
        if (!item) {
            reader.append(std::exchange(received, {}));
            item = reader.next();
        }
        return item.has_value();
    };
    QTRY_VERIFY_WITH_TIMEOUT(firstItem(), 10000);
    QCOMPARE(item->kind, FrameLineDemuxer::Item::Kind::Frame);
    const QImage frame = QImage::fromData(item->data, "JPG");
    QCOMPARE(frame.size(), output);
    QVERIFY(coloursClose(frame.pixelColor(output.width() / 4, output.height() / 2),
                         QColor(0xe0, 0x10, 0x10), 24));
    QVERIFY(coloursClose(frame.pixelColor(output.width() * 3 / 4, output.height() / 2),
                         QColor(0x10, 0x20, 0xe0), 24));
    server.stopServer();
}

REMOTE_XVFB_TEST_MAIN(TestWifiStreamScreen, 1366, 768)
#include "tst_wifistream_screen.moc"
