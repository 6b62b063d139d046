#include "PlatformScreenGrabber.h"
#include "ScreenFrameSource.h"
#include "WifiServer.h"
#include "XvfbServer.h"
#include "test_stream_support.h"
#include "test_x11grabber_paint.h"

#include <QApplication>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>
#include <cstdio>

// A server given the platform's screen source streams the display the application runs on.
class TestStreamServer : public QObject
{
    Q_OBJECT

private slots:
    void stream_platformSource_sendsTheScreen_data();
    void stream_platformSource_sendsTheScreen();
};

void TestStreamServer::stream_platformSource_sendsTheScreen_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QSize>("output");
    QTest::newRow("high") << 1 << QSize(1920, 1079);
    QTest::newRow("low") << 0 << QSize(960, 539);
}

void TestStreamServer::stream_platformSource_sendsTheScreen()
{
    QFETCH(int, profile);
    QFETCH(QSize, output);
    // Left half red, right half blue, on this test's 1366x768 display.
    QVERIFY(paintRootWindow({}, {{0, 0, 683, 768, 0xe01010}, {683, 0, 683, 768, 0x1020e0}}));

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
    const auto frameComplete = [&] {
        return received.size() >= 8 &&
               received.size() >= 8 + qsizetype(qFromBigEndian<quint32>(received.constData() + 4));
    };
    QTRY_VERIFY_WITH_TIMEOUT(frameComplete(), 10000);
    const qsizetype length = 8 + qFromBigEndian<quint32>(received.constData() + 4);
    const QImage frame = decodeScreenFrame(received.left(length));
    QCOMPARE(frame.size(), output);
    QVERIFY(coloursClose(frame.pixelColor(output.width() / 4, output.height() / 2),
                         QColor(0xe0, 0x10, 0x10), 24));
    QVERIFY(coloursClose(frame.pixelColor(output.width() * 3 / 4, output.height() / 2),
                         QColor(0x10, 0x20, 0xe0), 24));
    server.stopServer();
}

REMOTE_XVFB_TEST_MAIN(TestStreamServer, 1366, 768)
#include "test_stream_server.moc"
