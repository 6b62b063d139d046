/*
 * Checks the UDP discovery side of WifiServer over loopback: a datagram holding
 * DISCOVER_REMOTE_SERVER is answered with the host name and TCP port, and with silence while the
 * server is not listening for TCP. Every test builds its own server, usually on ports the system
 * picks, so tests share no state and can't disturb each other. Requests go out from a requester
 * socket and replies are read from that same socket. Server and requesters live in one thread, so
 * a reply can appear only while a waiting macro or collect() runs the event loop.
 */
#include "ReplyRateLimiter.h"
#include "WifiServer.h"
#include "WifiTestSupport.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

class TestWifiDiscovery : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this slot with request() by its _data suffix and runs request() once for each
    // row.
    void request_data();
    void request();
    void twoQueuedRequests_eachAnsweredToItsSender();
    void tcpListenFailed_silent_answeredOnceListening();
    void notStarted_orStopped_silent();
    void manyRequestsFromOneAddress_fewRepliesASecond();
    void listeningOnPortZero_announcesRealPort();
    void sharedPort_secondResponderBindsToo();
    void neverLogs();

private:
    static QString expectedReply(quint16 tcpPort)
    {
        // With a host named desk and port 8080 this gives "SERVER_ACK:desk:8080". The port has to
        // be the one the TCP server really listens on, so callers pass serverPort() or a port they
        // know is in use by it.
        return QStringLiteral("SERVER_ACK:%1:%2").arg(QHostInfo::localHostName()).arg(tcpPort);
    }
};

// A server that listens on a port of its own choosing, with discovery on another.
static std::unique_ptr<WifiServer> listeningServer()
{
    // The first argument is the TCP port and the third the discovery port; 0 lets the system pick
    // a free one. A failure comes back as nullptr because QVERIFY can't be used in a function that
    // returns a value, so each caller has to check the result.
    auto server = std::make_unique<WifiServer>(0, nullptr, 0);
    if (!server->startServer() || server->discoveryPort() == 0)
        return nullptr;
    return server;
}

// Everything that arrives at the socket within the time given.
static QList<QNetworkDatagram> collect(QUdpSocket &socket, int forMs)
{
    QList<QNetworkDatagram> datagrams;
    QElapsedTimer clock;
    clock.start();
    // Runs for the full time even when something has arrived, so an empty result means silence for
    // the whole period. qWait() runs the event loop, which the server needs to answer at all.
    while (clock.elapsed() < forMs) {
        QTest::qWait(20);
        while (socket.hasPendingDatagrams())
            datagrams.append(socket.receiveDatagram());
    }
    return datagrams;
}

// A requester on loopback with its own port, so replies are seen to go back to that port.
static std::unique_ptr<QUdpSocket> requester()
{
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::LocalHost, 0))
        return nullptr;
    return socket;
}

void TestWifiDiscovery::request_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("answered");
    QTest::newRow("exact") << QByteArray("DISCOVER_REMOTE_SERVER") << true;
    QTest::newRow("line feed") << QByteArray("DISCOVER_REMOTE_SERVER\n") << true;
    QTest::newRow("crlf") << QByteArray("DISCOVER_REMOTE_SERVER\r\n") << true;
    QTest::newRow("surrounding blanks") << QByteArray("  \tDISCOVER_REMOTE_SERVER  ") << true;
    QTest::newRow("lower case") << QByteArray("discover_remote_server") << false;
    QTest::newRow("trailing text") << QByteArray("DISCOVER_REMOTE_SERVER please") << false;
    QTest::newRow("leading text") << QByteArray("X DISCOVER_REMOTE_SERVER") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("invalid utf-8") << QByteArray("\xff\xfe\xfd") << false;
    // The length is given because the plain constructor stops at the first NUL and would leave
    // only "DISCOVER_": 9 bytes, the NUL and 13 more make 23.
    QTest::newRow("nul inside") << QByteArray("DISCOVER_\0REMOTE_SERVER", 23) << false;
}

void TestWifiDiscovery::request()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, answered);

    LogCapture log;
    const auto listening = listeningServer();
    QVERIFY(listening);
    WifiServer &server = *listening;
    const quint16 tcpPort = server.serverPort();
    auto phone = requester();
    QVERIFY(phone);

    // A valid request follows the one under test: if the first reply answers it, the request
    // under test got none.
    phone->writeDatagram(payload, QHostAddress::LocalHost, server.discoveryPort());
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost, server.discoveryPort());

    QList<QNetworkDatagram> replies;
    // Each poll takes at most one datagram, then the comma expression yields the count check. A
    // row that is answered needs two replies, its own and the one to the follow-up; any other row
    // needs just one.
    QTRY_VERIFY((phone->hasPendingDatagrams() && (replies.append(phone->receiveDatagram()), true),
                 replies.size() == (answered ? 2 : 1)));
    for (const QNetworkDatagram &reply : replies) {
        QCOMPARE(QString::fromUtf8(reply.data()), expectedReply(tcpPort));
        QCOMPARE(reply.senderAddress().toIPv4Address(),
                 QHostAddress(QHostAddress::LocalHost).toIPv4Address());
        // The reply has to leave from the discovery port itself, so the requester sees it come
        // from the address it wrote to.
        QCOMPARE(reply.senderPort(), int(server.discoveryPort()));
        QCOMPARE(reply.destinationPort(), int(phone->localPort()));
    }
    // Nothing else arrives after the reply to the follow-up request.
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost, server.discoveryPort());
    QTRY_VERIFY(phone->hasPendingDatagrams());
    QCOMPARE(QString::fromUtf8(phone->receiveDatagram().data()), expectedReply(tcpPort));
    QVERIFY(!phone->hasPendingDatagrams());
}

void TestWifiDiscovery::twoQueuedRequests_eachAnsweredToItsSender()
{
    LogCapture log;
    const auto listening = listeningServer();
    QVERIFY(listening);
    WifiServer &server = *listening;
    const quint16 tcpPort = server.serverPort();
    auto first = requester();
    auto second = requester();
    // Both sockets sit on the same loopback address and differ only in port, so the replies can be
    // told apart only by the port they return to.
    QVERIFY(first && second);

    // Loopback delivers at once: both wait in the responder's queue before the event loop runs
    // it, so one round of the handler has to serve both.
    first->writeDatagram("DISCOVER_REMOTE_SERVER\n", QHostAddress::LocalHost,
                         server.discoveryPort());
    second->writeDatagram("DISCOVER_REMOTE_SERVER\n", QHostAddress::LocalHost,
                          server.discoveryPort());
    first->writeDatagram("DISCOVER_REMOTE_SERVER\n", QHostAddress::LocalHost,
                         server.discoveryPort());

    QList<QNetworkDatagram> toFirst;
    QList<QNetworkDatagram> toSecond;
    // Returns true so that it can stand inside the condition below: each poll first empties both
    // sockets, then compares the counts. The first socket asked twice and the second once, hence 2
    // and 1.
    auto drain = [](QUdpSocket *socket, QList<QNetworkDatagram> &into) {
        while (socket->hasPendingDatagrams())
            into.append(socket->receiveDatagram());
        return true;
    };
    QTRY_VERIFY(drain(first.get(), toFirst) && drain(second.get(), toSecond) &&
                toFirst.size() == 2 && toSecond.size() == 1);
    for (const auto &reply : toFirst + toSecond)
        QCOMPARE(QString::fromUtf8(reply.data()), expectedReply(tcpPort));
}

void TestWifiDiscovery::tcpListenFailed_silent_answeredOnceListening()
{
    // Another program holds the command port: discovery must not send phones (and what they
    // type) to it.
    auto holder = std::make_unique<QTcpServer>();
    // Held on a heap object so that the port can be given up in the middle of the test by
    // destroying the holder.
    QVERIFY(holder->listen(QHostAddress::Any, 0));
    const quint16 port = holder->serverPort();
    LogCapture log;
    WifiServer server(port, nullptr, 0);
    // The discovery port is already bound at this point although startServer() fails, so the
    // silence checked below is a decision of the server and not a missing socket.
    QVERIFY(!server.startServer());

    auto phone = requester();
    QVERIFY(phone);
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost, server.discoveryPort());
    QVERIFY(collect(*phone, 500).isEmpty());

    // Once the port is free and the server listens, it is announced.
    holder.reset();
    QVERIFY(server.startServer());
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost, server.discoveryPort());
    QTRY_VERIFY(phone->hasPendingDatagrams());
    // The announced port must be the one that was taken before, since the server was constructed
    // with that fixed port.
    QCOMPARE(QString::fromUtf8(phone->receiveDatagram().data()), expectedReply(port));
}

void TestWifiDiscovery::notStarted_orStopped_silent()
{
    LogCapture log;
    WifiServer server(0, nullptr, 0);
    auto phone = requester();
    QVERIFY(phone);
    // The constructor has already bound the discovery port, so this request reaches a socket of
    // the server; it has to stay unanswered because nothing listens for TCP yet.
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost, server.discoveryPort());
    QVERIFY(collect(*phone, 300).isEmpty());

    QVERIFY(server.startServer());
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost, server.discoveryPort());
    QTRY_VERIFY(phone->hasPendingDatagrams());
    // Takes the reply off the queue; left there, it would be collected after stopServer() and look
    // like an answer from a stopped server.
    phone->receiveDatagram();

    server.stopServer();
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost, server.discoveryPort());
    QVERIFY(collect(*phone, 300).isEmpty());
}

void TestWifiDiscovery::manyRequestsFromOneAddress_fewRepliesASecond()
{
    LogCapture log;
    const auto server = listeningServer();
    QVERIFY(server);
    auto phone = requester();
    QVERIFY(phone);
    for (int i = 0; i < 2000; ++i)
        phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost,
                             server->discoveryPort());
    const QList<QNetworkDatagram> burst = collect(*phone, 500);
    // Twice the allowance for one second leaves room for a burst that straddles two of them. At
    // least one reply is required too, so a limiter that blocks everything fails as well.
    QVERIFY2(!burst.isEmpty() && burst.size() <= 2 * ReplyRateLimiter::perAddressPerSecond,
             qPrintable(QString::number(burst.size())));

    // A phone asking again a little later is answered.
    QTest::qWait(1100);
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost,
                         server->discoveryPort());
    QTRY_VERIFY(phone->hasPendingDatagrams());
}

void TestWifiDiscovery::listeningOnPortZero_announcesRealPort()
{
    LogCapture log;
    WifiServer server(0, nullptr, 0);
    QVERIFY(server.startServer());
    auto phone = requester();
    QVERIFY(phone);
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost, server.discoveryPort());
    QTRY_VERIFY(phone->hasPendingDatagrams());
    // The server was constructed with port 0; the reply must carry the port the system gave it, as
    // a phone could not connect to 0.
    QCOMPARE(QString::fromUtf8(phone->receiveDatagram().data()),
             expectedReply(server.serverPort()));
}

void TestWifiDiscovery::sharedPort_secondResponderBindsToo()
{
    // The port is bound shared: a second server on the same discovery port still binds.
    WifiServer first(0, nullptr, 0);
    // Read without a call to startServer(): the discovery port is bound in the constructor.
    const quint16 shared = first.discoveryPort();
    QVERIFY(shared != 0);
    WifiServer second(0, nullptr, shared);
    QCOMPARE(second.discoveryPort(), shared);
}

void TestWifiDiscovery::neverLogs()
{
    const auto server = listeningServer();
    QVERIFY(server);
    // Created after the server has started, so the line logged at startup is not counted.
    LogCapture log;
    auto phone = requester();
    QVERIFY(phone);
    // Sent ahead of the valid request on the same socket, so once the reply to that one is here
    // the nonsense has been dealt with too and its silence in the log means something.
    phone->writeDatagram("nonsense", QHostAddress::LocalHost, server->discoveryPort());
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost,
                         server->discoveryPort());
    QTRY_VERIFY(phone->hasPendingDatagrams());
    QVERIFY(log.debugLines().isEmpty());
    QVERIFY(log.warnings().isEmpty());
}

QTEST_GUILESS_MAIN(TestWifiDiscovery)
#include "tst_wifidiscovery.moc"
