// The back-end chosen at start, from the environment: on Wayland the desktop portal (here a
// portal of the test's own on a private D-Bus session bus), with its restore token kept in the
// program's settings and passed back at the next start; an end the portal reports is logged,
// and the sink then drops input. With no desktop at all, one warning and a sink that injects
// nothing.

#include "DesktopBackend.h"
#include "LogCapture.h"
#include "PortalDesktopBackend.h"
#include "PortalSession.h"
#include "PrivateSessionBus.h"
#include "TestPortalThread.h"

#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QVariantMap lastOptions(TestPortal &portal, const QString &member)
{
    const auto calls = portal.calls(member);
    return calls.isEmpty() ? QVariantMap() : calls.last().arguments.value(1).toMap();
}

} // namespace

class TestDesktopBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void create_wayland_restoreTokenStoredAndReused();
    void create_wayland_refusedDialog_loggedAndInputDropped();
    void create_wayland_destroyed_closesPortalSession();
    void create_noDesktop_oneWarningAndNullSink();
    void create_wayland_neitherRemoteDesktopNorVirtualDevices_oneNotice_data();
    void create_wayland_neitherRemoteDesktopNorVirtualDevices_oneNotice();

private:
    std::unique_ptr<DesktopBackend> createWayland();

    PrivateSessionBus bus;
    QTemporaryDir config;
};

void TestDesktopBackend::initTestCase()
{
    QVERIFY2(bus.start(), "dbus-daemon did not start");
    QVERIFY(config.isValid());
    // Before anything reads them: the session bus, the settings' home, and a compositor name
    // that leads nowhere, so no real desktop of the machine running the test takes part.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("WAYLAND_DISPLAY", "kelvo-test-no-compositor");
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvo Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Kelvo Remote Server"));
}

void TestDesktopBackend::init()
{
    QSettings().clear();
    qputenv("XDG_SESSION_TYPE", "wayland");
}

std::unique_ptr<DesktopBackend> TestDesktopBackend::createWayland()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Wayland compositor not reachable"));
    return DesktopBackend::create();
}

void TestDesktopBackend::create_wayland_restoreTokenStoredAndReused()
{
    TestPortal::Config config;
    config.screenCast = false;
    config.restoreToken = QStringLiteral("token-1");
    TestPortalThread portal(bus.address(), config);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no screen cast of a monitor"));
    auto backend = createWayland();
    QVERIFY(dynamic_cast<PortalDesktopBackend *>(backend.get()));
    auto &session = static_cast<PortalDesktopBackend &>(*backend).session();
    QTRY_VERIFY(session.isRunning());
    QVERIFY(!lastOptions(portal.portal(), QStringLiteral("SelectDevices"))
                 .contains(QStringLiteral("restore_token")));
    QCOMPARE(QSettings().value(QStringLiteral("wayland/restoreToken")).toString(),
             QStringLiteral("token-1"));
    backend.reset();

    // The next start: the portal gets the stored token back, and its new one is stored.
    config.restoreToken = QStringLiteral("token-2");
    portal.portal().setConfig(config);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no screen cast of a monitor"));
    backend = createWayland();
    auto &second = static_cast<PortalDesktopBackend &>(*backend).session();
    QTRY_VERIFY(second.isRunning());
    QCOMPARE(lastOptions(portal.portal(), QStringLiteral("SelectDevices"))
                 .value(QStringLiteral("restore_token"))
                 .toString(),
             QStringLiteral("token-1"));
    QCOMPARE(QSettings().value(QStringLiteral("wayland/restoreToken")).toString(),
             QStringLiteral("token-2"));
}

void TestDesktopBackend::create_wayland_refusedDialog_loggedAndInputDropped()
{
    TestPortal::Config config;
    config.startResponse = 1;
    TestPortalThread portal(bus.address(), config);

    auto backend = createWayland();
    const auto sink = backend->takeInputSink();
    const auto grabber = backend->makeScreenGrabber();
    QVERIFY(sink && grabber);
    QVERIFY(!backend->takeInputSink());
    QTest::ignoreMessage(QtWarningMsg,
                         "Desktop portal session ended: the user did not allow remote control - "
                         "remote input and the screen stream stop; the phone links stay up");
    auto &session = static_cast<PortalDesktopBackend &>(*backend).session();
    QTRY_COMPARE(session.state(), PortalSession::State::Ended);

    QTest::ignoreMessage(QtWarningMsg,
                         "Remote input dropped: the user did not allow remote control");
    const InputRecord move = InputRecord::mouse({5, 5, 0, MouseFlag::Move});
    sink->send({&move, 1}, 1);
    QTest::qWait(50);
    for (const TestPortal::Call &call : portal.portal().calls())
        QVERIFY2(!call.member.startsWith(QLatin1String("Notify")), qPrintable(call.member));
    QCOMPARE(grabber->desktopRect().width, 0);
    QVERIFY(!grabber->followsPrimaryScreen());
}

void TestDesktopBackend::create_wayland_destroyed_closesPortalSession()
{
    TestPortal::Config config;
    config.pipeWireRemote = false;
    TestPortalThread portal(bus.address(), config);
    auto backend = createWayland();
    // The warning follows the portal's reply, which may come after the portal saw the call.
    LogCapture log;
    QTRY_VERIFY(!portal.portal().calls(QStringLiteral("OpenPipeWireRemote")).isEmpty());
    QTRY_VERIFY(
        !log.warnings().filter(QStringLiteral("no PipeWire remote for the screen")).isEmpty());
    const QString handle = portal.portal().sessionHandles().value(0);
    QVERIFY(!handle.isEmpty());
    backend.reset();
    const auto closes = portal.portal().calls(QStringLiteral("Close"));
    QCOMPARE(closes.size(), 1);
    QCOMPARE(closes.first().path, handle);
}

void TestDesktopBackend::create_noDesktop_oneWarningAndNullSink()
{
    qputenv("XDG_SESSION_TYPE", "tty");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Desktop: neither an X display nor a "
                                                          "Wayland compositor"));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    auto backend = DesktopBackend::create();
    const auto sink = backend->takeInputSink();
    QVERIFY(sink);
    const InputRecord move = InputRecord::mouse({5, 5, 0, MouseFlag::Move});
    sink->send({&move, 1}, 1);
    QVERIFY(backend->makeScreenGrabber());
    qputenv("WAYLAND_DISPLAY", wayland);
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
}

void TestDesktopBackend::create_wayland_neitherRemoteDesktopNorVirtualDevices_oneNotice_data()
{
    QTest::addColumn<bool>("portalPresent");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a portal without a remote desktop")
        << true << QStringLiteral("the desktop portal offers no remote desktop (");
    QTest::newRow("no portal at all")
        << false << QStringLiteral("no desktop portal on the session bus");
}

void TestDesktopBackend::create_wayland_neitherRemoteDesktopNorVirtualDevices_oneNotice()
{
    QFETCH(bool, portalPresent);
    QFETCH(QString, reason);
    // The compositor here makes no virtual devices either: it cannot be reached at all.
    TestPortal::Config config;
    config.remoteDesktop = false;
    std::unique_ptr<TestPortalThread> portal;
    if (portalPresent)
        portal = std::make_unique<TestPortalThread>(bus.address(), config);
    auto backend = createWayland();
    QSignalSpy noticed(backend.get(), &DesktopBackend::noticeChanged);
    LogCapture log;
    QTRY_COMPARE(noticed.count(), 1);
    const QString notice = backend->notice();
    QVERIFY2(notice.startsWith(QStringLiteral("This desktop lets no program move the pointer or "
                                              "type (") +
                               reason),
             qPrintable(notice));
    QVERIFY(notice.endsWith(QLatin1String("phones still connect, their input is dropped")));
    // The log says it in the same one line, and nothing more of the session's end.
    const QStringList warnings = log.warnings();
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first(), QStringLiteral("Desktop: ") + notice);
}

QTEST_MAIN(TestDesktopBackend)
#include "tst_desktopbackend.moc"
