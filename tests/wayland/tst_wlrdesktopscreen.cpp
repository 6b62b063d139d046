// Which way a wlroots desktop's screen is read, on headless sway (run through
// run-sway-session.sh) with a portal of the test's own on a private bus: where the portal casts
// nothing (there is none, or it fails, as xdg-desktop-portal-wlr does without a GPU) the screen is
// copied from the compositor, and grabs show what the compositor shows; a cast the user refused
// is not copied instead.

#include "LogCapture.h"
#include "PortalDesktopBackend.h"
#include "PortalSession.h"
#include "PrivateSessionBus.h"
#include "ScreenGrabber.h"
#include "TestPortalThread.h"
#include "VirtualInputClient.h"

#include <QProcess>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <memory>

class TestWlrDesktopScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void portalCastsNothing_screenCopiedUnlessRefused_data();
    void portalCastsNothing_screenCopiedUnlessRefused();

private:
    PrivateSessionBus bus;
    QProcess probe;
};

void TestWlrDesktopScreen::initTestCase()
{
    QVERIFY2(qEnvironmentVariable("WAYLAND_DISPLAY").startsWith(QLatin1Char('/')),
             "run this test through run-sway-session.sh, which names the compositor's socket");
    QVERIFY2(bus.start(), "dbus-daemon did not start");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(REMOTE_PROBE_BINARY));
    QVERIFY(probe.waitForStarted(10000));
    QByteArray said;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     said += probe.readAllStandardOutput();
                     return said.contains("ready 1920 1080\n");
                 },
                 30000),
             "the probe window did not fill the screen");
}

void TestWlrDesktopScreen::cleanupTestCase()
{
    probe.kill();
    probe.waitForFinished(5000);
}

void TestWlrDesktopScreen::portalCastsNothing_screenCopiedUnlessRefused_data()
{
    QTest::addColumn<int>("startResponse"); // -1: no portal on the bus
    QTest::addColumn<bool>("copied");
    QTest::newRow("no portal") << -1 << true;
    QTest::newRow("the portal fails the cast") << 2 << true;
    QTest::newRow("the user refuses the cast") << 1 << false;
}

void TestWlrDesktopScreen::portalCastsNothing_screenCopiedUnlessRefused()
{
    QFETCH(int, startResponse);
    QFETCH(bool, copied);
    std::unique_ptr<TestPortalThread> portal;
    if (startResponse >= 0) {
        TestPortal::Config config;
        config.remoteDesktop = false;
        config.startResponse = quint32(startResponse);
        portal = std::make_unique<TestPortalThread>(bus.address(), config);
    }
    std::shared_ptr<VirtualInputClient> virtualInput = VirtualInputClient::connect();
    QVERIFY(virtualInput);
    const LogCapture log;
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        PortalDesktopBackend backend(bus.connect(name), QString(), nullptr, virtualInput);
        const std::unique_ptr<ScreenGrabber> grabber = backend.makeScreenGrabber();
        QTRY_COMPARE_WITH_TIMEOUT(backend.session().state(), PortalSession::State::Ended, 10000);
        const QString copyLine = QStringLiteral("Screen: read as a client of the compositor");
        const QStringList lines = log.debugLines();
        const bool logged = std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) {
            return line.startsWith(copyLine);
        });
        QVERIFY2(logged == copied,
                 qPrintable((log.debugLines() + log.warnings()).join(QLatin1Char('\n'))));
        if (copied) {
            // The grab shows the probe window's top-left quadrant.
            QTRY_COMPARE_WITH_TIMEOUT(grabber->desktopRect().width, 1920, 10000);
            GrabRequest request;
            request.sourceWidth = 1920;
            request.sourceHeight = 1080;
            request.outputWidth = 1920;
            request.outputHeight = 1080;
            const ScreenPixels pixels = grabber->grab(request);
            QVERIFY(!pixels.isNull());
            const std::uint8_t *pixel = pixels.data + 135 * pixels.bytesPerLine + 240 * 4;
            QVERIFY2(
                qAbs(pixel[2] - 0xd0) <= 8 && qAbs(pixel[1] - 0x20) <= 8 &&
                    qAbs(pixel[0] - 0x20) <= 8,
                qPrintable(QStringLiteral("%1 %2 %3").arg(pixel[2]).arg(pixel[1]).arg(pixel[0])));
        } else {
            QVERIFY(grabber->grab(GrabRequest{0, 0, 1920, 1080, 1920, 1080}).isNull());
        }
    }
    QDBusConnection::disconnectFromBus(name);
}

QTEST_GUILESS_MAIN(TestWlrDesktopScreen)
#include "tst_wlrdesktopscreen.moc"
