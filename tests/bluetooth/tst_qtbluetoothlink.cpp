// The Qt Bluetooth realisation of a link, on a real QBluetoothSocket. Without a radio the socket is
// given one end of a local socket pair: Qt's BlueZ backend reads and writes any descriptor alike,
// so its buffering, notifiers and disconnection behave as on an RFCOMM channel.

#include "BluetoothLink.h"
#include "BluetoothListener.h"
#include "BluetoothServer.h"
#include "BluetoothStack.h"
#include "LinkRecorder.h"
#include "QtBluetoothLink.h"

#include <QBluetoothSocket>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const QByteArray farewell = QByteArrayLiteral("SERVER_DISCONNECT\n");

// The phone's end of a socket pair.
class PhoneEnd
{
public:
    // Takes ownership of the descriptor. Non-blocking mode is added to the flags already set, so
    // that receive() returns when nothing is waiting and does not hang the test.
    explicit PhoneEnd(int fd) : fd(fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
    ~PhoneEnd() { ::close(fd); }
    // Copying is ruled out because both copies would close the same descriptor.
    PhoneEnd(const PhoneEnd &) = delete;
    PhoneEnd &operator=(const PhoneEnd &) = delete;

    void send(const QByteArray &bytes) const
    {
        // The messages are short enough to go out in one write; a partial one fails the
        // comparison.
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }
    // Everything that has arrived so far; closed becomes true at end of stream.
    QByteArray receive()
    {
        QByteArray bytes;
        char chunk[4096];
        for (;;) {
            // A positive count is appended and the loop reads on. Zero means that the other end
            // has closed, and a negative count, usually because nothing is waiting, ends the loop
            // with closed unchanged.
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                bytes.append(chunk, n);
                continue;
            }
            if (n == 0)
                closed = true;
            break;
        }
        return bytes;
    }
    // Set by receive() alone, so it stays false until a read has reached the end of the stream.
    bool closed = false;

private:
    int fd;
};

// A Bluetooth socket connected to a phone end.
QBluetoothSocket *connectedSocket(std::unique_ptr<PhoneEnd> &phone)
{
    int fds[2];
    // A failure here returns null and leaves phone empty, which callers check.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return nullptr;
    auto *socket = new QBluetoothSocket(QBluetoothServiceInfo::RfcommProtocol);
    // The socket is told that it is already connected, so no connection attempt or service lookup
    // takes place. It takes the first descriptor; the second becomes the phone's.
    if (!socket->setSocketDescriptor(fds[0], QBluetoothServiceInfo::RfcommProtocol,
                                     QBluetoothSocket::SocketState::ConnectedState)) {
        delete socket;
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    phone = std::make_unique<PhoneEnd>(fds[1]);
    return socket;
}

// Hands out Qt Bluetooth links over socket pairs, one per call of addPhone().
class SocketPairListener : public BluetoothListener
{
public:
    using BluetoothListener::BluetoothListener;

    std::unique_ptr<PhoneEnd> addPhone()
    {
        std::unique_ptr<PhoneEnd> phone;
        // Stored before the signal, because a directly connected server may ask for the pending
        // link while newConnection() is still being emitted.
        pending = connectedSocket(phone);
        emit newConnection();
        return phone;
    }

    bool listen() override { return true; }
    quint16 serverPort() const override { return 1; }
    QString errorName() const override { return QString(); }
    BluetoothLink *nextPendingLink() override
    {
        // The exchange empties pending, so each socket is handed out once and a further call
        // returns null until the next addPhone().
        return pending ? new QtBluetoothLink(std::exchange(pending, nullptr)) : nullptr;
    }
    void close() override {}
    void unregisterService() override {}

private:
    QBluetoothSocket *pending = nullptr;
};

struct SocketPairStack : BluetoothStack
{
    // Points at the test's own pointer. The server creates its listener inside startServer(), and
    // createListener() writes it back through here so that the test can add phones to it.
    SocketPairListener **listener;
    explicit SocketPairStack(SocketPairListener **listener) : listener(listener) {}
    // A present address lets the server go past its adapter check and on to listening.
    std::optional<QString> adapterAddress() override { return QStringLiteral("00:00:00:00:00:01"); }
    void makeDiscoverable() override {}
    BluetoothListener *createListener(QObject *parent) override
    {
        *listener = new SocketPairListener(parent);
        return *listener;
    }
};
} // namespace

class TestQtBluetoothLink : public QObject
{
    Q_OBJECT

private slots:
    void waitForBytesWritten_sendsBufferedBytesWithoutEventLoop();
    void disconnectFromService_reportsDisconnectionAndPeerSeesEnd();
    void server_destructor_deliversFarewellOverBluetoothSocket();
    void server_stopServer_deliversFarewellThenCloses();
    void server_framesLinesFromBluetoothSocket();
    void server_receiverDisconnecting_stopsLaterLines();
};

void TestQtBluetoothLink::waitForBytesWritten_sendsBufferedBytesWithoutEventLoop()
{
    std::unique_ptr<PhoneEnd> phone;
    QBluetoothSocket *socket = connectedSocket(phone);
    QVERIFY(socket);
    QtBluetoothLink link(socket);

    QCOMPARE(link.device()->write(farewell), qint64(farewell.size()));
    // Shows that write() merely queued the 18 bytes. If they had already gone out, the wait below
    // would prove nothing.
    QCOMPARE(socket->bytesToWrite(), qint64(farewell.size())); // buffered by Qt, not yet sent
    // No event loop runs between the write and this call, so the link has to push the data out
    // itself. A server being destroyed depends on that.
    QVERIFY(link.waitForBytesWritten(200));
    QCOMPARE(socket->bytesToWrite(), qint64(0));
    QCOMPARE(phone->receive(), farewell);

    QVERIFY(link.waitForBytesWritten(200)); // nothing pending: true at once
}

void TestQtBluetoothLink::disconnectFromService_reportsDisconnectionAndPeerSeesEnd()
{
    std::unique_ptr<PhoneEnd> phone;
    QBluetoothSocket *socket = connectedSocket(phone);
    QVERIFY(socket);
    QtBluetoothLink link(socket);
    QSignalSpy disconnected(&link, &BluetoothLink::disconnected);

    link.disconnectFromService();
    QTRY_COMPARE(disconnected.count(), 1);
    // Called for its side effect: reading up to the end of the stream is what sets closed.
    phone->receive();
    QVERIFY(phone->closed);
}

void TestQtBluetoothLink::server_destructor_deliversFarewellOverBluetoothSocket()
{
    SocketPairListener *listener = nullptr;
    auto server = std::make_unique<BluetoothServer>(std::make_unique<SocketPairStack>(&listener));
    QTest::ignoreMessage(QtDebugMsg, "Bluetooth server actively listening on RFCOMM port: 1");
    server->startServer();
    QVERIFY(listener);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^SUCCESS: Client connected from: "));
    auto phone = listener->addPhone();
    QVERIFY(phone);
    phone->send("CLIENT_HELLO\n");
    // Waits for the link before the server is destroyed; without one there would be nobody to send
    // a farewell to.
    QTRY_VERIFY(server->currentLink());

    // The socket is deleted at once here, with no event loop to send its buffer afterwards.
    server.reset();
    // A plain comparison and not a retrying one: a retry would run the event loop and could hide a
    // farewell that was still queued when the destructor returned.
    QCOMPARE(phone->receive(), farewell);
    QVERIFY(phone->closed);
}

void TestQtBluetoothLink::server_stopServer_deliversFarewellThenCloses()
{
    SocketPairListener *listener = nullptr;
    BluetoothServer server(std::make_unique<SocketPairStack>(&listener));
    LinkRecorder links(&server);
    QTest::ignoreMessage(QtDebugMsg, "Bluetooth server actively listening on RFCOMM port: 1");
    server.startServer();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^SUCCESS: Client connected from: "));
    auto phone = listener->addPhone();
    phone->send("CLIENT_HELLO\n");
    QTRY_COMPARE(links.opened, 1);

    QTest::ignoreMessage(QtDebugMsg, "Client disconnected.");
    server.stopServer();
    // As in the destructor test, no event loop runs after the call, so both the farewell and the
    // closing must be complete when stopServer() returns.
    QCOMPARE(phone->receive(), farewell);
    QVERIFY(phone->closed);
    QCOMPARE(links.closed, 1);
    server.stopServer();
    // The second call finds no phone, so the closing is not reported again.
    QCOMPARE(links.closed, 1);
}

void TestQtBluetoothLink::server_framesLinesFromBluetoothSocket()
{
    SocketPairListener *listener = nullptr;
    BluetoothServer server(std::make_unique<SocketPairStack>(&listener));
    LinkRecorder links(&server);
    QTest::ignoreMessage(QtDebugMsg, "Bluetooth server actively listening on RFCOMM port: 1");
    server.startServer();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^SUCCESS: Client connected from: "));
    auto phone = listener->addPhone();

    // One write holds a whole line and the start of another. The first must come out at once and
    // "MOUSE:" must be kept until "3,4" and its line feed complete it.
    phone->send("CLIENT_HELLO\r\nMOUSE:");
    QTRY_COMPARE(links.lines.size(), 1);
    phone->send("3,4\n");
    QTRY_COMPARE(links.lines.size(), 2);
    QCOMPARE(links.lines, (QStringList{"CLIENT_HELLO", "MOUSE:3,4"}));

    links.last->sendLine("SERVER_READY");
    QByteArray reply;
    // Each retry appends what has newly arrived, so a reply that comes in pieces still adds up to
    // its 13 bytes, the line feed included.
    QTRY_VERIFY((reply += phone->receive()).size() >= 13);
    QCOMPARE(reply, QByteArray("SERVER_READY\n"));

    QTest::ignoreMessage(QtDebugMsg, "Client disconnected.");
    server.stopServer();
}

void TestQtBluetoothLink::server_receiverDisconnecting_stopsLaterLines()
{
    // The re-entrant path of the framing loop on the real socket class.
    SocketPairListener *listener = nullptr;
    BluetoothServer server(std::make_unique<SocketPairStack>(&listener));
    LinkRecorder links(&server);
    links.onLine = [](PhoneLink *link, const QString &line) {
        if (line == QLatin1String("DISCONNECT"))
            link->drop();
    };
    QTest::ignoreMessage(QtDebugMsg, "Bluetooth server actively listening on RFCOMM port: 1");
    server.startServer();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^SUCCESS: Client connected from: "));
    auto phone = listener->addPhone();

    // Sent in one write so that the lines after DISCONNECT can already have been read when the
    // handler drops the link.
    phone->send("KEY:A\nDISCONNECT\nKEY:B\nKEY:C\n");
    QTRY_COMPARE(links.closed, 1);
    QCOMPARE(links.lines, (QStringList{"KEY:A", "DISCONNECT"}));
    // The comma expression reads first and then tests the flag, since closed changes just when
    // receive() meets the end of the stream.
    QTRY_VERIFY((phone->receive(), phone->closed));
    // Checked again after the event loop has run on, to catch a line handed out late.
    QCOMPARE(links.lines.size(), 2);
}

QTEST_GUILESS_MAIN(TestQtBluetoothLink)
#include "tst_qtbluetoothlink.moc"
