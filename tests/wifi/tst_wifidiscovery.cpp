#include "WifiServer.h"
#include "WifiTestSupport.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

class TestWifiDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void request_data();
    void request();
    void twoQueuedRequests_eachAnsweredToItsSender();
    void tcpListenFailed_stillAnswered_withThatPort();
    void listeningOnPortZero_announcesRealPort();
    void sharedPort_secondResponderBindsToo();
    void neverLogs();

private:
    static QString expectedReply(quint16 tcpPort)
    {
        return QStringLiteral("SERVER_ACK:%1:%2").arg(QHostInfo::localHostName()).arg(tcpPort);
    }
};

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
    QTest::newRow("nul inside") << QByteArray("DISCOVER_\0REMOTE_SERVER", 23) << false;
}

void TestWifiDiscovery::request()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, answered);

    const quint16 tcpPort = unusedTcpPort();
    WifiServer server(tcpPort, nullptr, 0);
    QVERIFY(server.discoveryPort() != 0);
    auto phone = requester();
    QVERIFY(phone);

    // A valid request follows the one under test: if the first reply answers it, the request
    // under test got none.
    phone->writeDatagram(payload, QHostAddress::LocalHost, server.discoveryPort());
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost, server.discoveryPort());

    QList<QNetworkDatagram> replies;
    QTRY_VERIFY((phone->hasPendingDatagrams() && (replies.append(phone->receiveDatagram()), true),
                 replies.size() == (answered ? 2 : 1)));
    for (const QNetworkDatagram &reply : replies) {
        QCOMPARE(QString::fromUtf8(reply.data()), expectedReply(tcpPort));
        QCOMPARE(reply.senderAddress().toIPv4Address(),
                 QHostAddress(QHostAddress::LocalHost).toIPv4Address());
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
    const quint16 tcpPort = unusedTcpPort();
    WifiServer server(tcpPort, nullptr, 0);
    auto first = requester();
    auto second = requester();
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

void TestWifiDiscovery::tcpListenFailed_stillAnswered_withThatPort()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    LogCapture log;
    WifiServer server(holder.serverPort(), nullptr, 0);
    QVERIFY(!server.startServer());

    auto phone = requester();
    QVERIFY(phone);
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost, server.discoveryPort());
    QTRY_VERIFY(phone->hasPendingDatagrams());
    QCOMPARE(QString::fromUtf8(phone->receiveDatagram().data()),
             expectedReply(holder.serverPort()));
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
    QCOMPARE(QString::fromUtf8(phone->receiveDatagram().data()),
             expectedReply(server.serverPort()));
}

void TestWifiDiscovery::sharedPort_secondResponderBindsToo()
{
    // The port is bound shared: a second server on the same discovery port still binds.
    WifiServer first(unusedTcpPort(), nullptr, 0);
    const quint16 shared = first.discoveryPort();
    QVERIFY(shared != 0);
    WifiServer second(unusedTcpPort(), nullptr, shared);
    QCOMPARE(second.discoveryPort(), shared);
}

void TestWifiDiscovery::neverLogs()
{
    LogCapture log;
    WifiServer server(unusedTcpPort(), nullptr, 0);
    auto phone = requester();
    QVERIFY(phone);
    phone->writeDatagram("nonsense", QHostAddress::LocalHost, server.discoveryPort());
    phone->writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost, server.discoveryPort());
    QTRY_VERIFY(phone->hasPendingDatagrams());
    QVERIFY(log.debugLines().isEmpty());
    QVERIFY(log.warnings().isEmpty());
}

QTEST_GUILESS_MAIN(TestWifiDiscovery)
#include "tst_wifidiscovery.moc"
