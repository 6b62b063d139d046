// The built server on a private X display, attacked from outside as a web page, a hostile
// client on the network or a squatter would, its effects read from the X server: nothing typed,
// pressed or moved, the connection closed or the line refused, the slot freed, discovery silent
// or sparing, memory bounded, and the next well-behaved phone served at once.

#include "ProcessStatus.h"
#include "SanitizerBuild.h"
#include "ServerProcess.h"
#include "X11Display.h"
#include "X11EventRecorder.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

// A phone (or not) on the command port, as raw bytes.
// From `from` when given (127.0.0.2 and up stand in for other hosts).
std::unique_ptr<QTcpSocket> connectRaw(const QString &from = {})
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!from.isEmpty())
        socket->bind(QHostAddress(from), 0);
    socket->connectToHost(QHostAddress::LocalHost, ServerProcess::tcpPort);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

// Writes the pieces with a pause between them, so the server reads each on its own.
void writePieces(QTcpSocket &socket, const QByteArrayList &pieces)
{
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            QTest::qWait(300);
        socket.write(pieces[i]);
        socket.waitForBytesWritten(5000);
    }
}

// A well-behaved phone gets its handshake at once.
bool phoneServed()
{
    auto phone = connectRaw();
    if (!phone)
        return false;
    phone->write("CLIENT_HELLO\n");
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (!reply.contains('\n') && clock.elapsed() < 3000) {
        phone->waitForReadyRead(100);
        reply += phone->readAll();
    }
    return reply == "SERVER_READY\n";
}

QList<QNetworkDatagram> discoveryReplies(int requests, int collectMs)
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    for (int i = 0; i < requests; ++i)
        socket.writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost,
                             ServerProcess::discoveryPort);
    QList<QNetworkDatagram> replies;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < collectMs) {
        QTest::qWait(20);
        while (socket.hasPendingDatagrams())
            replies.append(socket.receiveDatagram());
    }
    return replies;
}

} // namespace

class TestE2eDoor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hostileBytes_nothingRuns_data();
    void hostileBytes_nothingRuns();
    void silentConnection_slotFreedWithinDeadline();
    void hugeRelativeMoves_reachTheEdgeInTheirDirection_data();
    void hugeRelativeMoves_reachTheEdgeInTheirDirection();
    void twentyMegabytesWithoutLineFeed_memoryBounded();
    void refusedConnectionStorm_fewLogLines();
    void discoveryFlood_fewReplies();
    void commandPortHeldByAnother_discoverySilent();

private:
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<X11Display> x;
    X11EventRecorder recorder;
};

void TestE2eDoor::initTestCase()
{
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");
    x = std::make_unique<X11Display>();
    QVERIFY(x->isOpen());
    // A window over the whole screen holds the focus and records every key and button.
    QVERIFY(recorder.start());
}

void TestE2eDoor::init()
{
    server = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY));
    server->setQuiet(true);
    QVERIFY(server->start());
    QVERIFY2(server->waitUntilAnswering(30000), "the server never answered discovery");
    recorder.clear();
}

void TestE2eDoor::cleanup()
{
    if (server && server->isRunning())
        QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    server.reset();
}

void TestE2eDoor::hostileBytes_nothingRuns_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<bool>("closed"); // else the line is refused and the link kept

    const QByteArray body("TEXT:owned\nKEY:ENTER\nABS:0.25,0.25\nCOMBO:WIN+R\n");
    QTest::newRow("a web page's text/plain POST")
        << QByteArrayList{"POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://evil.test\r\n"
                          "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body}
        << true;
    QTest::newRow("a WebSocket upgrade")
        << QByteArrayList{"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                          body}
        << true;
    QTest::newRow("a preflight, then the body")
        << QByteArrayList{"OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", body} << true;
    QTest::newRow("first line: 9,000 bytes without an end, a pause, a right click as its tail")
        << QByteArrayList{QByteArray(9000, 'A'), "BTN:RIGHT\n" + body} << true;
    QTest::newRow("first line: a 60,000-byte TEXT line in one write")
        << QByteArrayList{"TEXT:" + QByteArray(60000, 'x') + "\n" + body} << true;
    QTest::newRow("a phone's 9,000 bytes without an end, a pause, a right click as its tail")
        << QByteArrayList{"CLIENT_HELLO\n" + QByteArray(9000, 'A'), "BTN:RIGHT\n"} << false;
    QTest::newRow("a phone's 60,000-byte TEXT line in one write")
        << QByteArrayList{"CLIENT_HELLO\nTEXT:" + QByteArray(60000, 'x') + "\n"} << false;

    // What does not begin as a phone, followed by a phone's lines on the same link.
    const QByteArray tail("\nMOUSE:10,-4\nBTN:RIGHT\nTEXT:owned\nKEY:ENTER\n");
    for (const char *method : {"GET", "get", "Post", "POST", "options", "PUT", "CONNECT", "PRI"})
        QTest::addRow("%s request", method)
            << QByteArrayList{QByteArray(method) + " / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n" +
                              tail}
            << true;
    for (int length : {1, 100, 8192, 9000, 30000}) {
        const QByteArray line = "POST /?" + QByteArray(length, 'a') + " HTTP/1.1\r\n";
        const QByteArray rest = "Host: 127.0.0.1:8080\r\nContent-Type: text/plain\r\n\r\n" + tail;
        QTest::addRow("request line of %d bytes, whole", length)
            << QByteArrayList{line + rest} << true;
        QTest::addRow("request line of %d bytes, in pieces", length)
            << QByteArrayList{line.first(1), line.sliced(1, line.size() / 2),
                              line.sliced(line.size() / 2 + 1), rest}
            << true;
    }
    QTest::newRow("TLS ClientHello")
        << QByteArrayList{QByteArray::fromHex("16030100c4010000c00303") + tail} << true;
    QTest::newRow("SSLv2 hello") << QByteArrayList{QByteArray::fromHex("802b0103010012") + tail}
                                 << true;
    QTest::newRow("binary bytes") << QByteArrayList{QByteArray::fromHex("00ff7f0102") + tail, tail}
                                  << true;
    QTest::newRow("blank lines") << QByteArrayList{"\r\n \n\t\n", tail} << true;
    QTest::newRow("an unknown word") << QByteArrayList{"HELLO" + tail} << true;
}

void TestE2eDoor::hostileBytes_nothingRuns()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, closed);

    x->warp({700, 500});
    QTRY_COMPARE(x->position(), QPoint(700, 500));
    auto socket = connectRaw();
    QVERIFY(socket);
    writePieces(*socket, pieces);

    if (closed) {
        QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 3000);
        QVERIFY(phoneServed());
    } else {
        // The line after the refused one's line feed is a command as usual.
        socket->write("MOUSE:10,-4\n");
        QTRY_COMPARE(x->position(), QPoint(719, 492));
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    }
    QVERIFY2(recorder.events().empty(), recorder.text().c_str());
    if (closed)
        QCOMPARE(x->position(), QPoint(700, 500));
}

void TestE2eDoor::silentConnection_slotFreedWithinDeadline()
{
    auto squatter = connectRaw();
    QVERIFY(squatter);
    QElapsedTimer clock;
    clock.start();
    // It holds nobody's place while it says nothing.
    QVERIFY(phoneServed());
    QTRY_COMPARE_WITH_TIMEOUT(squatter->state(), QAbstractSocket::UnconnectedState, 15000);
    qInfo("the silent connection was closed after %lld ms", clock.elapsed());
    QVERIFY(clock.elapsed() >= 9000);
    QTRY_VERIFY(server->log().contains("Closing a connection that sent no command from:"));
}

void TestE2eDoor::hugeRelativeMoves_reachTheEdgeInTheirDirection_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QPoint>("end");
    const QPoint centre(32767 * 1920 / 65536, 32767 * 1080 / 65536);
    QTest::newRow("MOUSE:20000,0") << QByteArray("MOUSE:20000,0") << QPoint(1919, centre.y());
    QTest::newRow("MOUSE:-20000,0") << QByteArray("MOUSE:-20000,0") << QPoint(0, centre.y());
    QTest::newRow("MOUSE:0,2147483647")
        << QByteArray("MOUSE:0,2147483647") << QPoint(centre.x(), 1079);
    QTest::newRow("MOUSE:0,-2147483647")
        << QByteArray("MOUSE:0,-2147483647") << QPoint(centre.x(), 0);
    QTest::newRow("DX:-2147483648,DY:-2147483648")
        << QByteArray("DX:-2147483648,DY:-2147483648") << QPoint(0, 0);
    QTest::newRow("MOUSE:99999999999,0 is out of range")
        << QByteArray("MOUSE:99999999999,0") << centre;
}

void TestE2eDoor::hugeRelativeMoves_reachTheEdgeInTheirDirection()
{
    QFETCH(QByteArray, line);
    QFETCH(QPoint, end);
    auto phone = connectRaw();
    QVERIFY(phone);
    phone->write("CLIENT_HELLO\nABS:0.5,0.5\n");
    QTRY_COMPARE(x->position(), QPoint(32767 * 1920 / 65536, 32767 * 1080 / 65536));
    // A one-pixel move after the big one shows it has been handled.
    phone->write(line + "\nMOUSE:1,1\n");
    QTRY_COMPARE(x->position(), QPoint(std::min(end.x() + 1, 1919), std::min(end.y() + 1, 1079)));
}

void TestE2eDoor::twentyMegabytesWithoutLineFeed_memoryBounded()
{
    auto hostile = connectRaw();
    QVERIFY(hostile);
    QByteArray replies;
    const auto readReplies = [&] {
        replies += hostile->readAll();
        return replies.count("SERVER_READY");
    };
    hostile->write("CLIENT_HELLO\n");
    QTRY_COMPARE(readReplies(), 1);
    const qint64 before = ProcessStatus::peakResidentKb(server->pid());
    const QByteArray block(1024 * 1024, 'z');
    for (int i = 0; i < 20; ++i) {
        hostile->write(block);
        QVERIFY(hostile->waitForBytesWritten(10000));
    }
    while (hostile->bytesToWrite() > 0)
        QVERIFY(hostile->waitForBytesWritten(10000));
    // The server has taken all of it in once the line's end is answered in turn.
    hostile->write("\nCLIENT_HELLO\n");
    QTRY_COMPARE_WITH_TIMEOUT(readReplies(), 2, 20000);
    const qint64 after = ProcessStatus::peakResidentKb(server->pid());
    qInfo("server peak resident memory: %lld KiB before, %lld KiB after 20 MB without a line feed",
          before, after);
    if (residentMemoryIsMeaningful)
        QVERIFY2(after - before < 8 * 1024, "peak memory grew by 8 MiB or more");
    QVERIFY2(recorder.events().empty(), recorder.text().c_str());
}

void TestE2eDoor::refusedConnectionStorm_fewLogLines()
{
    auto phone = connectRaw();
    QVERIFY(phone);
    phone->write("CLIENT_HELLO\n");
    QTRY_VERIFY(phone->bytesAvailable() > 0);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 100; ++i) {
        // Other phones: the phone's own address would take the place once it fell silent.
        auto refused = connectRaw(QStringLiteral("127.0.0.2"));
        QVERIFY(refused);
        refused->write("CLIENT_HELLO\n");
        QTRY_COMPARE(refused->state(), QAbstractSocket::UnconnectedState);
    }
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    QTest::qWait(1200); // the count of the last window is written at its end
    const qsizetype lines = server->log().count("Rejecting duplicate client connection from:");
    qInfo("100 refused connections in %lld s gave %lld log lines", seconds, qint64(lines));
    // The first, then at most one count a second.
    QVERIFY(lines >= 2);
    QVERIFY(lines <= seconds + 2);
    QVERIFY(server->log().contains("more in the last"));
    QCOMPARE(phone->state(), QAbstractSocket::ConnectedState);
}

void TestE2eDoor::discoveryFlood_fewReplies()
{
    const QList<QNetworkDatagram> replies = discoveryReplies(2000, 600);
    qInfo("2000 discovery requests from one address got %lld replies", qint64(replies.size()));
    QVERIFY(!replies.isEmpty());
    QVERIFY(replies.size() <= 10);
}

void TestE2eDoor::commandPortHeldByAnother_discoverySilent()
{
    QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, ServerProcess::tcpPort));
    server = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY));
    server->setQuiet(true);
    QVERIFY(server->start());
    QTRY_VERIFY_WITH_TIMEOUT(server->log().contains("Wi-Fi Server failed to start on port: 8080"),
                             30000);
    QVERIFY(discoveryReplies(3, 1000).isEmpty());
}

REMOTE_XVFB_TEST_MAIN(TestE2eDoor, 1920, 1080)
#include "tst_e2e_door.moc"
