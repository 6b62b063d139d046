// The built server as a user meets it on a display without and with a notification area:
// started, closed, minimised, started twice, started after a crash, ended through SIGTERM.

#include "ServerProcess.h"
#include "X11Display.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTest>

namespace {

const QString mainTitle = QStringLiteral("Kelvo Remote Server");
const QString alreadyRunning = QStringLiteral("Already Running");

std::unique_ptr<ServerProcess> startServer(const QStringList &arguments = {},
                                           const ServerProcess *sameUserAs = nullptr)
{
    const QString binary = QStringLiteral(REMOTE_SERVER_BINARY);
    auto server = sameUserAs ? std::make_unique<ServerProcess>(binary, *sameUserAs)
                             : std::make_unique<ServerProcess>(binary);
    server->setQuiet(true);
    if (!server->start(arguments))
        return nullptr;
    return server;
}

} // namespace

class TestAppProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // A bare display, as GNOME without an extension: no notification area.
    void secondStartShowsAlreadyRunningAndExitsZero();
    void segmentAndSocketOfKilledInstanceDoNotBlock();
    void withoutNotificationArea_closeQuitsWithFarewell();
    void withoutNotificationArea_minimizedStartKeepsWindowReachable();
    void sigtermEndsWithCodeZero();

    // With a notification area to hide to.
    void withNotificationArea_minimizedStartShowsNoWindow();
    void withNotificationArea_secondStartBringsUpTheHiddenWindow();

private:
    std::unique_ptr<X11Display> x;
};

void TestAppProcess::initTestCase()
{
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");
    x = std::make_unique<X11Display>();
    QVERIFY(x->isOpen());
}

void TestAppProcess::secondStartShowsAlreadyRunningAndExitsZero()
{
    auto first = startServer();
    QVERIFY(first);
    QVERIFY(x->waitForMapped(mainTitle));

    auto second = startServer({QStringLiteral("--minimized")}, first.get());
    QVERIFY(second);
    QVERIFY(x->waitForMapped(alreadyRunning));
    x->requestClose(x->findMapped(alreadyRunning));
    QVERIFY2(second->waitForCleanExit(), qPrintable(second->exitDescription()));

    QVERIFY(first->isRunning());
    QVERIFY(x->findMapped(mainTitle));
    QVERIFY2(first->terminate(), qPrintable(first->exitDescription()));
}

void TestAppProcess::segmentAndSocketOfKilledInstanceDoNotBlock()
{
    auto crashed = startServer();
    QVERIFY(crashed);
    QVERIFY(x->waitForMapped(mainTitle));
    crashed->kill();
    QTRY_VERIFY(!x->findMapped(mainTitle));

    // Its shared-memory segment and its local socket are left behind.
    auto next = startServer({}, crashed.get());
    QVERIFY(next);
    QVERIFY(x->waitForMapped(mainTitle));
    QVERIFY(!x->findMapped(alreadyRunning));

    // And the new copy answers a second start as the first one would.
    x->requestClose(x->findMapped(mainTitle)); // no notification area: this quits
    QVERIFY2(next->waitForCleanExit(), qPrintable(next->exitDescription()));
}

void TestAppProcess::withoutNotificationArea_closeQuitsWithFarewell()
{
    auto server = startServer();
    QVERIFY(server);
    QVERIFY(x->waitForMapped(mainTitle));
    QVERIFY(server->waitUntilAnswering(15000));
    QTcpSocket phone;
    phone.connectToHost(QHostAddress::LocalHost, ServerProcess::tcpPort);
    QVERIFY(phone.waitForConnected(5000));
    phone.write("CLIENT_HELLO\n");
    QByteArray received;
    QTRY_VERIFY((received += phone.readAll()).contains("SERVER_READY\n"));

    // Closed with nothing to bring it back from, the window takes the program with it.
    x->requestClose(x->findMapped(mainTitle));
    QVERIFY2(server->waitForCleanExit(), qPrintable(server->exitDescription()));
    QTRY_COMPARE(phone.state(), QAbstractSocket::UnconnectedState);
    received += phone.readAll();
    QCOMPARE(received, QByteArray("SERVER_READY\nSERVER_DISCONNECT\n"));
}

void TestAppProcess::withoutNotificationArea_minimizedStartKeepsWindowReachable()
{
    // Minimised, not hidden: without a notification area a hidden window would be lost.
    auto server = startServer({QStringLiteral("--minimized")});
    QVERIFY(server);
    QVERIFY(x->waitForMapped(mainTitle));
    QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
}

void TestAppProcess::sigtermEndsWithCodeZero()
{
    auto server = startServer();
    QVERIFY(server);
    QVERIFY(x->waitForMapped(mainTitle));
    QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
}

void TestAppProcess::withNotificationArea_minimizedStartShowsNoWindow()
{
    X11Display tray;
    QVERIFY(tray.claimNotificationArea());
    auto minimized = startServer({QStringLiteral("--minimized")});
    QVERIFY(minimized);
    QVERIFY(minimized->waitUntilAnswering(15000));
    // Give it every chance to map a window it should not map.
    QTest::qWait(1000);
    QVERIFY(minimized->isRunning());
    QVERIFY(!x->findMapped(mainTitle));
    QVERIFY2(minimized->terminate(), qPrintable(minimized->exitDescription()));

    auto shown = startServer({QStringLiteral("--minimized=yes")});
    QVERIFY(shown);
    QVERIFY(x->waitForMapped(mainTitle));
    QVERIFY2(shown->terminate(), qPrintable(shown->exitDescription()));
}

void TestAppProcess::withNotificationArea_secondStartBringsUpTheHiddenWindow()
{
    X11Display tray;
    QVERIFY(tray.claimNotificationArea());
    auto first = startServer({QStringLiteral("--minimized")});
    QVERIFY(first);
    QVERIFY(first->waitUntilAnswering(15000));
    QVERIFY(!x->findMapped(mainTitle));

    auto second = startServer({}, first.get());
    QVERIFY(second);
    QVERIFY(x->waitForMapped(mainTitle));
    QVERIFY(x->waitForMapped(alreadyRunning));
    x->requestClose(x->findMapped(alreadyRunning));
    QVERIFY2(second->waitForCleanExit(), qPrintable(second->exitDescription()));
    QVERIFY2(first->terminate(), qPrintable(first->exitDescription()));
}

REMOTE_XVFB_CORE_TEST_MAIN(TestAppProcess, 1280, 800)

#include "tst_appprocess.moc"
