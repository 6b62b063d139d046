// The built server across a sleep of the computer, told by logind: a logind of the test's own on
// a private bus that the server takes for the system bus. Before the sleep the connected phone
// hears "SERVER_DISCONNECT", what it held is let go and the computer is let sleep; after the wake
// the next phone is greeted and its stream runs.

#include "FakeLogin1.h"
#include "PrivateSessionBus.h"
#include "ServerProcess.h"
#include "X11Display.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QTcpSocket>
#include <QTest>

namespace {

// A phone on Wi-Fi that keeps everything it is sent.
class Phone
{
public:
    Phone()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    }

    // Connects and says hello; true once greeted.
    bool connectAndGreet()
    {
        socket.connectToHost(QHostAddress::LocalHost, ServerProcess::tcpPort);
        if (!socket.waitForConnected(5000))
            return false;
        send(Protocol::clientHello);
        return QTest::qWaitFor([this] { return received.contains(Protocol::serverReady); }, 10000);
    }

    void send(const QByteArray &line)
    {
        socket.write(line + '\n');
        socket.flush();
    }

    QTcpSocket socket;
    QByteArray received;
};

} // namespace

class TestE2eSleep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sleep_phoneToldAndLetGoThenWakeServesTheNext();

private:
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<FakeLogin1> login1;
    std::unique_ptr<X11Display> display;
    std::unique_ptr<ServerProcess> server;
};

void TestE2eSleep::initTestCase()
{
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");
    bus = std::make_unique<PrivateSessionBus>();
    QVERIFY(bus->start());
    login1 = std::make_unique<FakeLogin1>();
    QVERIFY(login1->publish(bus->connect(QStringLiteral("login1"))));
    display = std::make_unique<X11Display>();
    QVERIFY(display->isOpen());

    server = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY));
    server->setQuiet(true);
    server->setEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus->address());
    QVERIFY(server->start());
    QVERIFY(server->waitUntilAnswering(30000));
    // A delay lock, so that the computer waits for the farewell.
    QTRY_COMPARE_WITH_TIMEOUT(login1->locksHeld(), 1, 10000);
    QVERIFY(login1->inhibitCalls().front().startsWith(QStringLiteral("sleep ")));
    QVERIFY(login1->inhibitCalls().front().endsWith(QStringLiteral(" delay")));
}

void TestE2eSleep::cleanupTestCase()
{
    if (server && server->isRunning())
        QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    if (server && QTest::currentTestFailed())
        qWarning().noquote() << server->log().right(4000);
    server.reset();
    login1.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("login1"));
    bus.reset();
}

void TestE2eSleep::sleep_phoneToldAndLetGoThenWakeServesTheNext()
{
    Phone before;
    QVERIFY(before.connectAndGreet());
    before.send("STREAM:START");
    QTRY_VERIFY_WITH_TIMEOUT(before.received.contains("IMG:"), 10000);
    before.send("MOUSE:DOWN");
    QTRY_COMPARE_WITH_TIMEOUT(display->buttonsDown() & 1u, 1u, 10000);

    login1->prepareForSleep(true);
    QTRY_VERIFY_WITH_TIMEOUT(before.received.contains(Protocol::serverDisconnect), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(before.socket.state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(display->buttonsDown() & 1u, 0u, 10000);
    // Then the computer is let sleep, well within logind's bound (InhibitDelayMaxSec, 5 s).
    QTRY_COMPARE_WITH_TIMEOUT(login1->locksHeld(), 0, 5000);
    // Nothing listens across the sleep.
    QTcpSocket during;
    during.connectToHost(QHostAddress::LocalHost, ServerProcess::tcpPort);
    QVERIFY(!during.waitForConnected(2000));

    login1->prepareForSleep(false);
    QTRY_COMPARE_WITH_TIMEOUT(server->log().count("Wi-Fi Server listening on IP:"), 2, 10000);
    Phone after;
    QVERIFY(after.connectAndGreet());
    after.send("STREAM:START");
    QTRY_VERIFY_WITH_TIMEOUT(after.received.contains("IMG:"), 10000);
    // Ready for the next sleep.
    QTRY_COMPARE_WITH_TIMEOUT(login1->locksHeld(), 1, 10000);
    QVERIFY(server->isRunning());
}

REMOTE_XVFB_TEST_MAIN(TestE2eSleep, 1280, 720)
#include "tst_e2e_sleep.moc"
