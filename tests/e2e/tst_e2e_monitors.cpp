// The built server on a desktop of two monitors of different sizes (RandR monitors LEFT
// 1920x1080 at 0,0 and RIGHT 1280x1024 at 1920,56), with RIGHT chosen in its settings: a
// phone's "ABS:0.5,0.5" lands at RIGHT's centre and its stream shows RIGHT; unplugged while
// the phone watches, the next frame and the next move are the primary's.

#include "RandrMonitors.h"
#include "RootPainter.h"
#include "ScreenFrame.h"
#include "ServerProcess.h"
#include "X11Display.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr unsigned long leftColour = 0x2050c0;
constexpr unsigned long rightColour = 0xd06020;

std::string displayName()
{
    return qEnvironmentVariable("DISPLAY").toStdString();
}

bool near(QRgb pixel, unsigned long rgb)
{
    return std::abs(qRed(pixel) - int((rgb >> 16) & 0xff)) <= 12 &&
           std::abs(qGreen(pixel) - int((rgb >> 8) & 0xff)) <= 12 &&
           std::abs(qBlue(pixel) - int(rgb & 0xff)) <= 12;
}

// The next whole frame on the socket, decoded; text lines before it are skipped.
QImage nextFrame(QTcpSocket &socket, QByteArray &pending)
{
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(15000)) {
        const qsizetype tag = pending.indexOf(ScreenFrame::tag);
        if (tag >= 0 && pending.size() >= tag + ScreenFrame::headerSize) {
            const qsizetype length = ScreenFrame::readLength(pending.constData() + tag);
            if (pending.size() >= tag + ScreenFrame::headerSize + length) {
                QImage image;
                if (!image.loadFromData(pending.mid(tag + ScreenFrame::headerSize, length), "JPG"))
                    qWarning("a frame of %lld bytes does not decode",
                             static_cast<long long>(length));
                pending.remove(0, tag + ScreenFrame::headerSize + length);
                return image;
            }
        }
        socket.waitForReadyRead(20);
        pending += socket.readAll();
    }
    qWarning("no whole frame in %lld bytes", static_cast<long long>(pending.size()));
    return {};
}

} // namespace

class TestE2eMonitors : public QObject
{
    Q_OBJECT

private slots:
    void chosenMonitor_isSeenAndAimedAt_untilItGoes()
    {
        QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");
        QVERIFY(setRandrMonitor(displayName(), "LEFT", 0, 0, 1920, 1080, true, true));
        QVERIFY(setRandrMonitor(displayName(), "RIGHT", 1920, 56, 1280, 1024, false, false));
        QVERIFY(fillRootWindow(
            displayName(), {{0, 0, 1920, 1080, leftColour}, {1920, 56, 1280, 1024, rightColour}}));
        X11Display pointer;
        pointer.warp({5, 5});

        ServerProcess server(QStringLiteral(REMOTE_SERVER_BINARY));
        const QString config = QDir(server.home()).filePath(QStringLiteral("config/Kelvo Labs"));
        QVERIFY(QDir().mkpath(config));
        QFile settings(QDir(config).filePath(QStringLiteral("Kelvo Remote Server.conf")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[screen]\nchoice=monitor:RIGHT\n");
        settings.close();
        QVERIFY(server.start());
        QVERIFY2(server.waitUntilAnswering(30000), "the server never answered discovery");

        QTcpSocket phone;
        phone.connectToHost(QHostAddress::LocalHost, ServerProcess::tcpPort);
        QVERIFY(phone.waitForConnected(10000));
        phone.write("CLIENT_HELLO\nABS:0.5,0.5\nSTREAM:START\n");
        QTRY_COMPARE_WITH_TIMEOUT(pointer.position(), QPoint(1920 + 639, 56 + 511), 10000);
        QByteArray pending;
        QImage frame = nextFrame(phone, pending);
        QCOMPARE(frame.size(), QSize(1350, 1080));
        // The pointer stands at the centre, drawn in: the colour is read beside it.
        QVERIFY(near(frame.pixel(100, 100), rightColour));
        QVERIFY(near(frame.pixel(1250, 1000), rightColour));

        // Unplugged while the phone watches.
        QVERIFY(deleteRandrMonitor(displayName(), "RIGHT"));
        pointer.warp({5, 5});
        // Frames already on their way show RIGHT; the primary's come next.
        for (int i = 0; i < 10 && frame.size() != QSize(1920, 1080); ++i)
            frame = nextFrame(phone, pending);
        QCOMPARE(frame.size(), QSize(1920, 1080));
        QVERIFY(near(frame.pixel(960, 540), leftColour));
        phone.write("ABS:0.5,0.5\n");
        QTRY_COMPARE_WITH_TIMEOUT(pointer.position(), QPoint(959, 539), 10000);
        QTRY_VERIFY(server.log().contains("Screen: monitor RIGHT is gone"));
        QVERIFY(server.isRunning());
        phone.disconnectFromHost();
        QVERIFY(server.terminate());
    }
};

REMOTE_XVFB_TEST_MAIN(TestE2eMonitors, 3200, 1080)
#include "tst_e2e_monitors.moc"
