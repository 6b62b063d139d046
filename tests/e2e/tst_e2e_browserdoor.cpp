// The built server's browser port tried as a stranger on the network would, with nothing but the
// port: crowds of connections that go away before their TLS handshake or stall in it, floods of
// pings on links that do not read, silent WebSocket links by the hundred. Each loopback address
// 127.0.0.x stands for another machine. Through all of it a browser from another address must be
// served at once, and the server's memory must stay where it was.

#include "ProcessStatus.h"
#include "SanitizerBuild.h"
#include "ServerProcess.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr quint16 browserPort = 8443;
const QByteArray ownOrigin = "https://127.0.0.1:8443";

QHostAddress machine(int n)
{
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(n / 250).arg(n % 250 + 2));
}

// A browser's first bytes, as this machine's TLS library writes them: caught by a listener of
// the test's own.
QByteArray clientHello()
{
    QTcpServer catcher;
    if (!catcher.listen(QHostAddress::LocalHost))
        return {};
    QSslSocket client;
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), catcher.serverPort());
    if (!QTest::qWaitFor([&] { return catcher.hasPendingConnections(); }, 5000))
        return {};
    std::unique_ptr<QTcpSocket> side(catcher.nextPendingConnection());
    QByteArray hello;
    // A TLS record: five bytes of header, the last two its length.
    const auto complete = [&] {
        hello += side->readAll();
        return hello.size() >= 5 && hello.size() >= 5 + ((uchar(hello[3]) << 8) | uchar(hello[4]));
    };
    if (!QTest::qWaitFor(complete, 5000))
        return {};
    return hello;
}

// Masked, as a client's frames must be.
QByteArray clientFrame(quint8 opcode, const QByteArray &payload)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xff));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

QByteArray upgradeRequest()
{
    const QByteArray key = QByteArray::number(QRandomGenerator::global()->generate64())
                               .leftJustified(16, 'x')
                               .toBase64();
    return "GET /link HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
           key + "\r\nOrigin: " + ownOrigin + "\r\n\r\n";
}

// An encrypted connection from `from`, made without blocking, so that everything else the test
// keeps going goes on meanwhile.
std::unique_ptr<QSslSocket> encryptedFrom(const QHostAddress &from, int timeoutMs = 5000)
{
    auto socket = std::make_unique<QSslSocket>();
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!socket->bind(from))
        return nullptr;
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), browserPort);
    if (!QTest::qWaitFor([&] { return socket->isEncrypted(); }, timeoutMs))
        return nullptr;
    return socket;
}

// Reads until `done` says the bytes so far are enough, or the time is up.
bool readUntil(QSslSocket &socket, QByteArray &bytes,
               const std::function<bool(const QByteArray &)> &done, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            bytes += socket.readAll();
            return done(bytes);
        },
        timeoutMs);
}

// Milliseconds from a browser's first packet to the page's first bytes, -1 when it got none.
qint64 pageServedMs(const QHostAddress &from)
{
    QElapsedTimer clock;
    clock.start();
    auto socket = encryptedFrom(from);
    if (!socket)
        return -1;
    socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1:8443\r\n\r\n");
    QByteArray reply;
    if (!readUntil(
            *socket, reply, [](const QByteArray &b) { return b.startsWith("HTTP/1.1 200"); }, 5000))
        return -1;
    return clock.elapsed();
}

std::vector<std::unique_ptr<QTcpSocket>> connectMany(int count, int machines,
                                                     qint64 readBufferSize = 0)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // In batches that the port's queue of connections not yet accepted can hold: past it the
    // system would leave them half open for a second or more before the server sees them.
    constexpr int batch = 25;
    for (int first = 0; first < count; first += batch) {
        for (int i = first; i < std::min(count, first + batch); ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->setReadBufferSize(readBufferSize);
            socket->bind(machine(10 + i % machines));
            socket->connectToHost(QHostAddress::LocalHost, browserPort);
            sockets.push_back(std::move(socket));
        }
        // Until each is in or out: the server may let some go at once, to stay within bounds.
        (void)QTest::qWaitFor(
            [&] {
                return std::none_of(sockets.begin(), sockets.end(), [](const auto &s) {
                    return s->state() == QAbstractSocket::ConnectingState ||
                           s->state() == QAbstractSocket::HostLookupState;
                });
            },
            10000);
        QTest::qWait(20);
    }
    return sockets;
}

int stillConnected(const std::vector<std::unique_ptr<QTcpSocket>> &sockets)
{
    return int(std::count_if(sockets.begin(), sockets.end(), [](const auto &s) {
        return s->state() == QAbstractSocket::ConnectedState;
    }));
}

// A stranger that keeps opening WebSocket links on the page's origin and never says a word on
// them, as fast as the server lets it, with a bounded number in progress.
class SilentUpgrader : public QObject
{
public:
    explicit SilentUpgrader(QHostAddress from) : m_from(std::move(from))
    {
        m_tick.callOnTimeout(this, [this] { topUp(); });
        m_tick.start(1);
    }
    int upgraded() const { return m_upgraded; }

private:
    void topUp()
    {
        std::erase_if(m_links, [](const std::unique_ptr<QSslSocket> &s) {
            return s->state() == QAbstractSocket::UnconnectedState;
        });
        // No more at once than the server lets one address handshake, or they push each other
        // out before they are links.
        while (std::count_if(m_links.begin(), m_links.end(),
                             [](const auto &s) { return !s->property("upgraded").toBool(); }) < 6) {
            auto socket = std::make_unique<QSslSocket>();
            QSslSocket *raw = socket.get();
            raw->setPeerVerifyMode(QSslSocket::VerifyNone);
            raw->bind(m_from);
            connect(raw, &QSslSocket::encrypted, this, [raw] { raw->write(upgradeRequest()); });
            connect(raw, &QSslSocket::readyRead, this, [this, raw] {
                if (raw->readAll().startsWith("HTTP/1.1 101")) {
                    raw->setProperty("upgraded", true);
                    ++m_upgraded;
                }
            });
            raw->connectToHostEncrypted(QStringLiteral("127.0.0.1"), browserPort);
            m_links.push_back(std::move(socket));
        }
    }

    QHostAddress m_from;
    QTimer m_tick;
    std::vector<std::unique_ptr<QSslSocket>> m_links;
    int m_upgraded = 0;
};

// A stranger that keeps opening handshakes from one address, as many as it has room for, and
// ends each its own way: at once, once the server has answered its ClientHello (a reset, the
// answer unread), or never.
class HandshakeChurner : public QObject
{
public:
    enum class Ending { AtOnce, ResetAfterAnswer, Never };

    HandshakeChurner(QHostAddress from, QByteArray hello, Ending ending)
        : m_from(std::move(from)), m_hello(std::move(hello)), m_ending(ending)
    {
        m_tick.callOnTimeout(this, [this] { topUp(); });
        m_tick.start(1);
    }
    int opened() const { return m_opened; }

private:
    void topUp()
    {
        std::erase_if(m_sockets, [](const std::unique_ptr<QTcpSocket> &s) {
            return s->state() == QAbstractSocket::UnconnectedState;
        });
        while (m_sockets.size() < 64) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket *raw = socket.get();
            raw->setReadBufferSize(1);
            raw->bind(m_from);
            connect(raw, &QTcpSocket::connected, this, [this, raw] {
                ++m_opened;
                if (m_ending == Ending::AtOnce) {
                    raw->abort();
                    return;
                }
                raw->write(m_hello);
            });
            if (m_ending == Ending::ResetAfterAnswer)
                connect(raw, &QTcpSocket::readyRead, raw, &QTcpSocket::abort);
            raw->connectToHost(QHostAddress::LocalHost, browserPort);
            m_sockets.push_back(std::move(socket));
        }
    }

    QHostAddress m_from;
    QByteArray m_hello;
    Ending m_ending;
    QTimer m_tick;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    int m_opened = 0;
};

} // namespace

class TestE2eBrowserDoor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void abandonedHandshakes_portServesAtOnce_data();
    void abandonedHandshakes_portServesAtOnce();
    void stalledHandshakes_anotherAddressServed_data();
    void stalledHandshakes_anotherAddressServed();
    void handshakeChurn_anotherAddressServedMeanwhile_data();
    void handshakeChurn_anotherAddressServedMeanwhile();
    void pingFlood_memoryBounded_data();
    void pingFlood_memoryBounded();
    void silentUpgrades_anotherAddressGetsIn();
    void upgrade_answeredAtOnce();

private:
    // Pairs from `from` and says hello as the page does; true once the server answers.
    bool browserGetsIn(const QHostAddress &from);

    std::unique_ptr<ServerProcess> server;
    QByteArray secret;
    QByteArray hello;
};

void TestE2eBrowserDoor::initTestCase()
{
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");
    server = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY));
    server->setQuiet(true);
    QVERIFY(server->start());
    QTRY_VERIFY_WITH_TIMEOUT(server->log().contains("Browser control listening on"), 30000);
    QDirIterator it(server->home(), {QStringLiteral("pairing-secret")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QVERIFY(it.hasNext());
    QFile secretFile(it.next());
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    secret = secretFile.readAll().trimmed();
    hello = clientHello();
    QVERIFY(hello.startsWith('\x16'));
    QVERIFY(pageServedMs(machine(0)) >= 0);
}

void TestE2eBrowserDoor::cleanupTestCase()
{
    if (server && server->isRunning())
        QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    if (server && QTest::currentTestFailed())
        qWarning().noquote() << server->log().right(4000);
    server.reset();
}

bool TestE2eBrowserDoor::browserGetsIn(const QHostAddress &from)
{
    auto socket = encryptedFrom(from);
    if (!socket)
        return false;
    socket->write(upgradeRequest());
    QByteArray bytes;
    if (!readUntil(
            *socket, bytes, [](const QByteArray &b) { return b.contains("\r\n\r\n"); }, 3000) ||
        !bytes.startsWith("HTTP/1.1 101"))
        return false;
    // A phone's page answers a round trip on busy Wi-Fi later, while the stranger goes on.
    QTest::qWait(200);
    socket->write(clientFrame(0x1, secret) + clientFrame(0x1, "CLIENT_HELLO"));
    const bool ready = readUntil(
        *socket, bytes, [](const QByteArray &b) { return b.contains("SERVER_READY"); }, 3000);
    // The place is free again once the server has seen this link go.
    const qsizetype gone = server->log().count("Client disconnected.");
    socket->abort();
    return ready && QTest::qWaitFor(
                        [&] { return server->log().count("Client disconnected.") > gone; }, 5000);
}

void TestE2eBrowserDoor::abandonedHandshakes_portServesAtOnce_data()
{
    QTest::addColumn<QByteArray>("sent"); // before they go
    QTest::addColumn<bool>("reset");      // they go with a reset, their answer unread
    QTest::newRow("nothing, then closed") << QByteArray() << false;
    QTest::newRow("half a ClientHello, then closed") << QByteArray("hello-half") << false;
    QTest::newRow("a ClientHello, then reset") << QByteArray("hello") << true;
}

void TestE2eBrowserDoor::abandonedHandshakes_portServesAtOnce()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, reset);
    const QByteArray bytes = sent == "hello" ? hello : sent.isEmpty() ? sent : hello.left(40);
    // One byte read at most: the rest of the server's answer stays unread, so closing resets.
    // From a few addresses, since the server keeps only a few handshakes of each.
    auto strangers = connectMany(100, 25, reset ? 1 : 0);
    const int connected = stillConnected(strangers);
    for (const auto &s : strangers)
        s->write(bytes);
    if (reset)
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(strangers.begin(), strangers.end(), [](const auto &s) {
                    return s->bytesAvailable() > 0 ||
                           s->state() == QAbstractSocket::UnconnectedState;
                });
            },
            10000));
    else
        QTest::qWait(200);
    for (const auto &s : strangers)
        reset ? s->abort() : s->disconnectFromHost();
    strangers.clear();
    // More at once than the toolkit's own server could ever give back.
    QVERIFY2(connected > 30, qPrintable(QString::number(connected)));

    // From another machine, and from the stranger's own once it has gone.
    const qint64 other = pageServedMs(machine(1));
    const qint64 same = pageServedMs(machine(10));
    qInfo("after 100 abandoned handshakes (%d at once) a browser was served in %lld ms (another "
          "address), %lld ms (a stranger's address)",
          connected, other, same);
    QVERIFY(other >= 0 && other < 1000);
    QVERIFY(same >= 0 && same < 1000);
}

void TestE2eBrowserDoor::stalledHandshakes_anotherAddressServed_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("machines");
    QTest::newRow("silent, one address") << QByteArray() << 1;
    QTest::newRow("half a ClientHello, one address") << QByteArray("hello-half") << 1;
    QTest::newRow("a ClientHello left unanswered, one address") << QByteArray("hello") << 1;
    QTest::newRow("a ClientHello left unanswered, 30 addresses") << QByteArray("hello") << 30;
}

void TestE2eBrowserDoor::stalledHandshakes_anotherAddressServed()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, machines);
    const QByteArray bytes = sent == "hello" ? hello : sent.isEmpty() ? sent : hello.left(40);
    auto strangers = connectMany(300, machines);
    for (const auto &s : strangers)
        s->write(bytes);
    QTest::qWait(300);

    const qint64 served = pageServedMs(machine(1));
    qInfo("with 300 stalled handshakes from %d address(es) a browser was served in %lld ms",
          machines, served);
    QVERIFY(served >= 0 && served < 1000);
    // The server holds a few of each address's and a bounded number in all, not 300.
    QTRY_VERIFY2(stillConnected(strangers) <= std::min(machines * 8, 64),
                 qPrintable(QString::number(stillConnected(strangers))));
    // And those few only until the handshake's deadline.
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(stillConnected(strangers), 0, 15000);
    qInfo("the last stalled handshake was let go %lld ms later", clock.elapsed());
}

void TestE2eBrowserDoor::handshakeChurn_anotherAddressServedMeanwhile_data()
{
    QTest::addColumn<int>("ending");
    QTest::newRow("closed at once") << int(HandshakeChurner::Ending::AtOnce);
    QTest::newRow("reset after the server's answer")
        << int(HandshakeChurner::Ending::ResetAfterAnswer);
    QTest::newRow("left to stall") << int(HandshakeChurner::Ending::Never);
}

void TestE2eBrowserDoor::handshakeChurn_anotherAddressServedMeanwhile()
{
    QFETCH(int, ending);
    HandshakeChurner stranger(machine(6), hello, HandshakeChurner::Ending(ending));
    QVERIFY(QTest::qWaitFor([&] { return stranger.opened() >= 200; }, 10000));
    QList<qint64> served;
    for (int i = 0; i < 5; ++i)
        served << pageServedMs(machine(7));
    const int opened = stranger.opened();
    qInfo("while a stranger opened %d handshakes a browser was served in %s ms", opened,
          qPrintable([&] {
              QStringList texts;
              for (qint64 ms : served)
                  texts << QString::number(ms);
              return texts.join(QStringLiteral(", "));
          }()));
    // Every try is served; the stranger's handshakes and the browser's share the processors, so
    // on a loaded machine one try in a few may wait behind a burst of them, but not the most.
    for (qint64 ms : served)
        QVERIFY(ms >= 0 && ms < 3000);
    std::sort(served.begin(), served.end());
    QVERIFY2(served[served.size() / 2] < 1000, "a browser waited over a second while a stranger "
                                               "churned handshakes");
}

void TestE2eBrowserDoor::pingFlood_memoryBounded_data()
{
    QTest::addColumn<bool>("paired");
    QTest::newRow("before the secret") << false;
    QTest::newRow("after the secret") << true;
}

void TestE2eBrowserDoor::pingFlood_memoryBounded()
{
    QFETCH(bool, paired);
    auto socket = encryptedFrom(machine(2));
    QVERIFY(socket);
    socket->write(upgradeRequest());
    QByteArray bytes;
    QVERIFY(readUntil(
        *socket, bytes, [](const QByteArray &b) { return b.contains("\r\n\r\n"); }, 5000));
    QVERIFY2(bytes.startsWith("HTTP/1.1 101"), bytes.constData());
    if (paired) {
        socket->write(clientFrame(0x1, secret) + clientFrame(0x1, "CLIENT_HELLO"));
        QVERIFY(readUntil(
            *socket, bytes, [](const QByteArray &b) { return b.contains("SERVER_READY"); }, 5000));
    }
    // From here on nothing is read: the answers to the pings pile up in front of the peer.
    socket->setReadBufferSize(1);
    const qsizetype cutsBefore =
        server->log().count("Closing a browser link that does not read what it is sent from:");
    const qint64 before = ProcessStatus::residentKb(server->pid());
    QByteArray pings;
    while (pings.size() < 64 * 1024)
        pings += clientFrame(0x9, QByteArray(125, 'p'));
    qint64 sent = 0;
    qint64 highest = before;
    QElapsedTimer clock;
    clock.start();
    while (socket->state() == QAbstractSocket::ConnectedState && clock.elapsed() < 30000) {
        if (socket->bytesToWrite() < 1024 * 1024) {
            socket->write(pings);
            sent += pings.size();
        }
        QTest::qWait(1);
        highest = std::max(highest, ProcessStatus::residentKb(server->pid()));
    }
    qInfo("%s: %lld KiB of pings in %lld ms; server resident memory %lld KiB before, at most "
          "%lld KiB during",
          paired ? "paired" : "unpaired", sent / 1024, clock.elapsed(), before, highest);
    QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    QTRY_VERIFY(
        server->log().count("Closing a browser link that does not read what it is sent from:") >
        cutsBefore);
    if (residentMemoryIsMeaningful)
        QVERIFY2(highest - before < 8 * 1024, "the server's memory grew by 8 MiB or more");
}

void TestE2eBrowserDoor::silentUpgrades_anotherAddressGetsIn()
{
    SilentUpgrader stranger(machine(3));
    QVERIFY(QTest::qWaitFor([&] { return stranger.upgraded() >= 50; }, 10000));
    const int before = stranger.upgraded();
    QElapsedTimer clock;
    clock.start();
    int admitted = 0;
    for (int i = 0; i < 5; ++i)
        admitted += browserGetsIn(machine(4)) ? 1 : 0;
    qInfo("a browser got in %d times of 5 while a stranger opened %d silent links in %lld ms",
          admitted, stranger.upgraded() - before, clock.elapsed());
    QCOMPARE(admitted, 5);
    QVERIFY(stranger.upgraded() > before);
}

void TestE2eBrowserDoor::upgrade_answeredAtOnce()
{
    // Without low delay the answer waits for the acknowledgement of what went before it, which
    // the peer delays by 40 ms.
    QList<qint64> microseconds;
    for (int i = 0; i < 5; ++i) {
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        QVERIFY(socket.bind(machine(5)));
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), browserPort);
        QVERIFY(socket.waitForEncrypted(5000));
        // At once, as a browser does: the server's last handshake bytes are not acknowledged yet.
        QByteArray bytes;
        QElapsedTimer clock;
        clock.start();
        socket.write(upgradeRequest());
        socket.flush();
        // Woken by the answer itself, not by a polling step.
        while (!bytes.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
            bytes += socket.readAll();
        microseconds << clock.nsecsElapsed() / 1000;
        QVERIFY(bytes.startsWith("HTTP/1.1 101"));
    }
    std::sort(microseconds.begin(), microseconds.end());
    qInfo("the 101 came after %lld us at best, %lld us at worst of 5", microseconds.front(),
          microseconds.back());
    QVERIFY(microseconds.front() < 30000);
}

REMOTE_XVFB_TEST_MAIN(TestE2eBrowserDoor, 1280, 720)
#include "tst_e2e_browserdoor.moc"
