// The browser port's TCP side in-process on loopback, each 127.0.0.x address standing for another
// machine: which handshakes it keeps while strangers crowd it, how long it waits for one, and
// what it hands out when one is done.

#include "BrowserCredentials.h"
#include "TlsDoor.h"

#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

using Sockets = std::vector<std::unique_ptr<QTcpSocket>>;

bool isOpen(const std::unique_ptr<QTcpSocket> &socket)
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

} // namespace

class TestTlsDoor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void handshakes_boundedPerAddress_oldestOfItsOwnGoes();
    void handshakes_boundedInAll_oldestGoes();
    void handshake_deadline_data();
    void handshake_deadline();
    void handshake_done_handedOutAtOnceAndKept();
    void shut_letsEveryHandshakeGo();

private:
    // Connections from 127.0.0.`machine` that say what they are given (if anything) and wait.
    void connectFrom(Sockets &sockets, int machine, int count, const QByteArray &sent = {});
    std::unique_ptr<TlsDoor> makeDoor(int deadlineMs);

    QTemporaryDir dir;
    std::optional<BrowserCredentials> credentials;
    std::unique_ptr<TlsDoor> door;
    std::vector<QSslSocket *> handedOut;
};

void TestTlsDoor::init()
{
    QString error;
    credentials =
        BrowserCredentials::loadOrCreate(dir.path(), {QStringLiteral("127.0.0.1")}, &error);
    QVERIFY2(credentials, qPrintable(error));
    door = makeDoor(TlsDoor::defaultHandshakeDeadlineMs);
    QVERIFY(door->isListening());
}

void TestTlsDoor::cleanup()
{
    handedOut.clear();
    door.reset();
}

std::unique_ptr<TlsDoor> TestTlsDoor::makeDoor(int deadlineMs)
{
    auto made = std::make_unique<TlsDoor>(nullptr, deadlineMs);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(credentials->certificate());
    tls.setPrivateKey(credentials->privateKey());
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    made->setSslConfiguration(tls);
    connect(made.get(), &TlsDoor::encrypted, this,
            [this](QSslSocket *socket) { handedOut.push_back(socket); });
    made->listen(QHostAddress::LocalHost, 0);
    return made;
}

void TestTlsDoor::connectFrom(Sockets &sockets, int machine, int count, const QByteArray &sent)
{
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(machine))));
        socket->connectToHost(QHostAddress::LocalHost, door->serverPort());
        QVERIFY(socket->waitForConnected(5000));
        socket->write(sent);
        // The door has taken it before the next comes, so that it sees them in this order.
        const quint16 port = socket->localPort();
        const auto taken = [&] {
            const auto inside = door->findChildren<QSslSocket *>();
            return std::any_of(inside.begin(), inside.end(),
                               [port](QSslSocket *s) { return s->peerPort() == port; });
        };
        QTRY_VERIFY(taken());
        sockets.push_back(std::move(socket));
    }
}

void TestTlsDoor::handshakes_boundedPerAddress_oldestOfItsOwnGoes()
{
    Sockets stranger, other;
    connectFrom(stranger, 3, TlsDoor::maxHandshakesPerAddress);
    connectFrom(other, 4, 3);
    connectFrom(stranger, 3, 4);
    // The stranger's first four make room for its last four; nobody else's are touched.
    QTRY_VERIFY(std::none_of(stranger.begin(), stranger.begin() + 4, isOpen));
    QVERIFY(std::all_of(stranger.begin() + 4, stranger.end(), isOpen));
    QVERIFY(std::all_of(other.begin(), other.end(), isOpen));

    QSslSocket browser;
    browser.setPeerVerifyMode(QSslSocket::VerifyNone);
    QVERIFY(browser.bind(QHostAddress(QStringLiteral("127.0.0.4"))));
    browser.connectToHostEncrypted(QStringLiteral("127.0.0.1"), door->serverPort());
    QTRY_VERIFY(browser.isEncrypted());
    QTRY_COMPARE(handedOut.size(), size_t(1));
    QCOMPARE(handedOut.front()->peerAddress(), QHostAddress(QStringLiteral("127.0.0.4")));
    QVERIFY(std::all_of(other.begin(), other.end(), isOpen));
}

void TestTlsDoor::handshakes_boundedInAll_oldestGoes()
{
    Sockets crowd;
    // Four from each of sixteen machines fill every place without one reaching its share.
    for (int machine = 10; machine < 10 + TlsDoor::maxHandshakes / 4; ++machine)
        connectFrom(crowd, machine, 4);
    QTRY_COMPARE(door->findChildren<QSslSocket *>().size(), qsizetype(TlsDoor::maxHandshakes));
    QVERIFY(std::all_of(crowd.begin(), crowd.end(), isOpen));
    connectFrom(crowd, 40, 1);
    QTRY_VERIFY(!isOpen(crowd.front()));
    QVERIFY(std::all_of(crowd.begin() + 1, crowd.end(), isOpen));
}

void TestTlsDoor::handshake_deadline_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("silent") << QByteArray();
    QTest::newRow("half a ClientHello") << QByteArray::fromHex("16030100c4010000c00303");
}

void TestTlsDoor::handshake_deadline()
{
    QFETCH(QByteArray, sent);
    constexpr int deadlineMs = 300;
    door = makeDoor(deadlineMs);
    Sockets slow;
    QElapsedTimer clock;
    clock.start();
    connectFrom(slow, 5, 1, sent);
    QTRY_VERIFY_WITH_TIMEOUT(!isOpen(slow.front()), 5000);
    qInfo("let go after %lld ms", clock.elapsed());
    // A coarse timer may fire up to 5 % early.
    QVERIFY(clock.elapsed() >= deadlineMs * 9 / 10);
    // Nothing of it is left behind.
    QTRY_COMPARE(door->findChildren<QSslSocket *>().size(), qsizetype(0));
}

void TestTlsDoor::handshake_done_handedOutAtOnceAndKept()
{
    constexpr int deadlineMs = 300;
    door = makeDoor(deadlineMs);
    QSslSocket browser;
    browser.setPeerVerifyMode(QSslSocket::VerifyNone);
    browser.connectToHostEncrypted(QStringLiteral("127.0.0.1"), door->serverPort());
    QTRY_COMPARE(handedOut.size(), size_t(1));
    QSslSocket *socket = handedOut.front();
    QVERIFY(socket->isEncrypted());
    QCOMPARE(socket->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    // Past the deadline it stays: the deadline is the handshake's, not the connection's.
    QSignalSpy gone(socket, &QAbstractSocket::disconnected);
    QVERIFY(!gone.wait(3 * deadlineMs));
    QTRY_VERIFY(browser.isEncrypted());
    browser.write("ping");
    QTRY_COMPARE(socket->bytesAvailable(), qint64(4));
    QCOMPARE(socket->readAll(), QByteArray("ping"));
}

void TestTlsDoor::shut_letsEveryHandshakeGo()
{
    Sockets waiting;
    connectFrom(waiting, 6, 3);
    door->shut();
    QVERIFY(!door->isListening());
    QTRY_VERIFY(std::none_of(waiting.begin(), waiting.end(), isOpen));
}

QTEST_GUILESS_MAIN(TestTlsDoor)
#include "tst_tlsdoor.moc"
