// BluetoothServer's connection handling and framing on real loopback sockets, through the stack
// seam realised on TCP.

#include "BluetoothLineReader.h"
#include "BluetoothPhoneLink.h"
#include "BluetoothServer.h"
#include "LinkRecorder.h"
#include "SanitizerBuild.h"
#include "TcpBluetoothStack.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {
// The highest resident memory of this process so far (VmHWM), in KiB.
qint64 peakResidentKb()
{
    // Linux-specific: the kernel keeps this figure as a high-water mark that does not fall when
    // memory is freed, so the difference of two readings shows growth even if the memory was
    // released in between.
    QFile status(QStringLiteral("/proc/self/status"));
    // Where the file cannot be opened both readings are -1, so a caller that subtracts them gets
    // 0.
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // From "VmHWM:", a tab and "5120 kB", mid(6) cuts the six-character label, trimmed() the
        // padding, and the first word left is 5120.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Ends in the line feed because tests compare it with the raw bytes the phone read, not with a
// framed line.
const QByteArray farewell = QByteArrayLiteral("SERVER_DISCONNECT\n");
// The port is matched as a run of digits, because start() has to register the expected message
// before the server has bound one.
const QRegularExpression
    listeningLine(QStringLiteral("^Bluetooth server actively listening on RFCOMM port: \\d+$"));

// A server on the TCP stack, with its links and address announcements recorded.
struct Rig
{
    // Members are destroyed in reverse order: the spy and the recorder first, then the server, and
    // last the state on which the server's stack was built. Keep the state declared first.
    TcpBluetoothState state;
    std::unique_ptr<BluetoothServer> server;
    std::unique_ptr<LinkRecorder> links;
    std::unique_ptr<QSignalSpy> ids;

    // The recorder and the spy are attached before anything can call startServer(), so the first
    // announcement and the first link are counted too.
    Rig()
    {
        server = std::make_unique<BluetoothServer>(std::make_unique<TcpBluetoothStack>(state));
        links = std::make_unique<LinkRecorder>(server.get());
        ids = std::make_unique<QSignalSpy>(server.get(), &BluetoothServer::displayBluetoothID);
    }

    QStringList received() const { return links->lines; }
    PhoneLink *link() const { return server->currentLink(); }

    // The server's side of the held phone's link.
    QIODevice *serverSide() const
    {
        // Null while there is no listener or it has no last link, so a test can assert on the
        // result. The pointer is borrowed and must not be used after the link is gone.
        return state.listener && state.listener->lastLink ? state.listener->lastLink->device()
                                                          : nullptr;
    }
};

// Starts listening and checks the start-up log line.
bool start(Rig &rig)
{
    // The expected message has to be registered before the call that prints it. QTest also fails
    // the test if a registered message does not turn up, so this line checks the log as well as
    // silencing it.
    QTest::ignoreMessage(QtDebugMsg, listeningLine);
    rig.server->startServer();
    return rig.state.listener && rig.state.listener->serverPort() != 0;
}

// A phone that has connected and been handed out as a link.
std::unique_ptr<QTcpSocket> connectPhone(Rig &rig)
{
    // Counting from the present value lets the same helper bring in a second phone after the first
    // has gone, when opened is already 1.
    const int before = rig.links->opened;
    auto phone = std::make_unique<QTcpSocket>();
    QTest::ignoreMessage(QtDebugMsg, "SUCCESS: Client connected from: 127.0.0.1");
    phone->connectToHost(QHostAddress::LocalHost, rig.state.listener->serverPort());
    if (!phone->waitForConnected(5000))
        return nullptr;
    // A phone's first line is a command; over Bluetooth the greeting is handed on like any.
    phone->write("CLIENT_HELLO\n");
    // The wait runs the event loop, which the server needs to accept the connection and read the
    // greeting. It compares the whole list of lines, so lines left from an earlier phone would
    // make it time out; tests that connect twice do so with an empty list.
    if (!QTest::qWaitFor(
            [&] {
                return rig.links->opened == before + 1 &&
                       rig.links->lines == QStringList{"CLIENT_HELLO"};
            },
            5000))
        return nullptr;
    // The greeting is removed so that received() starts empty and tests can compare it with just
    // the lines they sent.
    rig.links->lines.clear();
    return phone;
}

// Waits until the server has taken in everything that is on its way and has handled it.
bool send(QTcpSocket &phone, const QByteArray &bytes)
{
    // Returns once the bytes have been written to the socket. The server shares this thread and
    // handles them when the event loop next runs, so callers follow up with a QTRY_ macro.
    phone.write(bytes);
    return phone.waitForBytesWritten(5000);
}
} // namespace

class TestBluetoothServer : public QObject
{
    Q_OBJECT

private slots:
    void startServer_announcesAdapterAndListens();
    void startServer_withoutAdapter_warnsOnceAndStaysInert();
    void startServer_whenListeningFails_warnsWithErrorName();

    void framing_data();
    void framing();
    void framing_lineInTwoPieces_emittedOnceWhenLineFeedArrives();
    void framing_overlongLine_refusedWholeAcrossReads();
    void replies_peerNeverReads_backlogStaysBounded();

    void sendLine_addsLineFeedOnlyWhenMissing();
    void sendLine_afterClose_doesNothing();
    void receiver_canReplyFromInsideLineHandler();
    void receiver_droppingStopsLaterLines();

    void drop_withPhone_closesWithoutFarewellOnce();
    void phoneLeaving_closesLinkAndAllowsNextPhone();
    void secondPhone_isRefusedWhileFirstKeepsWorking();
    void sameDevice_comingBack_replacesOnlyASilentLink_data();
    void sameDevice_comingBack_replacesOnlyASilentLink();

    void stopServer_sendsFarewellFirstAndSecondCallDoesNothing();
    void destructor_withPhone_sendsFarewellAndClosesLink();
    void destructor_afterStopServer_doesNothing();
};

void TestBluetoothServer::startServer_announcesAdapterAndListens()
{
    Rig rig;
    QVERIFY(start(rig));
    QCOMPARE(rig.ids->count(), 1);
    // The address is the one a fresh TcpBluetoothState supplies, as the test sets none itself.
    QCOMPARE(rig.ids->at(0).at(0).toString(), QStringLiteral("00:1A:7D:DA:71:13"));
    QCOMPARE(rig.state.discoverableRequests, 1);
    QVERIFY(rig.state.recordPublished);
    QCOMPARE(rig.links->opened, 0);
}

void TestBluetoothServer::startServer_withoutAdapter_warnsOnceAndStaysInert()
{
    Rig rig;
    // Must come before startServer(), which is when the server asks for the adapter.
    rig.state.adapter.reset();
    QTest::ignoreMessage(QtWarningMsg, "No Bluetooth adapter found or adapter is disabled.");
    // The one warning registered above is consumed by ignoreMessage() and does not count here. A
    // second copy of it, or any other warning, fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    rig.server->startServer();
    QCOMPARE(rig.ids->count(), 0);
    QCOMPARE(rig.state.discoverableRequests, 0);
    // Without an adapter no listener is made at all, in contrast to a failed listen, which leaves
    // one behind until stopServer().
    QVERIFY(!rig.state.listener);

    rig.server->stopServer();
    rig.server.reset();
    QCOMPARE(rig.links->closed, 0);
}

void TestBluetoothServer::startServer_whenListeningFails_warnsWithErrorName()
{
    // Listening without naming a port takes a free one and holds it for the whole test. The rig is
    // then pointed at the same port, so its bind must fail with an address-in-use error.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost));
    Rig rig;
    rig.state.port = occupant.serverPort();

    QTest::ignoreMessage(QtWarningMsg, "Failed to bind server to UUID! Error: AddressInUseError");
    rig.server->startServer();
    // The address is announced even though listening fails, so an announcement alone does not mean
    // that phones can connect.
    QCOMPARE(rig.ids->count(), 1);
    QVERIFY(rig.state.listener); // the inert listener stays until stopServer
    QVERIFY(!rig.state.recordPublished);

    rig.server->stopServer();
    QVERIFY(!rig.state.listener);
    rig.server->stopServer();
}

// Rows pair raw bytes with the commands they must yield. A line feed ends a line, one carriage
// return directly before it is dropped, and a line that is then empty is skipped. Nothing else is
// trimmed.
void TestBluetoothServer::framing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");

    const QChar replacement(QChar::ReplacementCharacter);

    QTest::newRow("three letters, CR LF") << QByteArray("abc\r\n") << QStringList{"abc"};
    QTest::newRow("two lines in one read")
        << QByteArray("MOUSE:1,2\nBTN:LEFT\n") << QStringList{"MOUSE:1,2", "BTN:LEFT"};
    QTest::newRow("lone LF") << QByteArray("\n") << QStringList{};
    QTest::newRow("CR LF alone") << QByteArray("\r\n") << QStringList{};
    QTest::newRow("two spaces") << QByteArray("  \n") << QStringList{"  "};
    // The line feed ends the line and one carriage return goes with it, so of "a\r\r" the text
    // "a\r" remains.
    QTest::newRow("letter, two CRs") << QByteArray("a\r\r\n") << QStringList{"a\r"};
    QTest::newRow("CR inside a line kept") << QByteArray("a\rb\n") << QStringList{"a\rb"};
    QTest::newRow("tabs and blanks kept")
        << QByteArray("\tTEXT: x \n") << QStringList{"\tTEXT: x "};
    QTest::newRow("empty lines between")
        << QByteArray("\n\none\n\r\n\ntwo\n") << QStringList{"one", "two"};
    // Ten bytes become seven characters: five for the prefix, then a two-byte and a three-byte
    // sequence that decode to one character each.
    QTest::newRow("UTF-8 text") << QByteArray("TEXT:\xc3\xa9\xe2\x82\xac\n")
                                << QStringList{QStringLiteral("TEXT:\u00e9\u20ac")};
    // The bytes ff and fe each become one replacement character, and so does c3, a lead byte whose
    // continuation is missing because the line ends there. The literal is split before B because B
    // is a hex digit and would otherwise be read as part of the \xfe escape.
    QTest::newRow("invalid UTF-8") << QByteArray("A\xff\xfe"
                                                 "B\xc3\n")
                                   << QStringList{QStringLiteral("A") + replacement + replacement +
                                                  QStringLiteral("B") + replacement};
}

void TestBluetoothServer::framing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);

    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);

    // A closing line shows that everything before it has been handled.
    QVERIFY(send(*phone, bytes + "END\n"));
    // The closing line also gives rows that expect no command something to wait for; an empty list
    // would match before the server had read anything.
    expected << QStringLiteral("END");
    QTRY_COMPARE(rig.received(), expected);
}

void TestBluetoothServer::framing_lineInTwoPieces_emittedOnceWhenLineFeedArrives()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);

    QSignalSpy reads(rig.serverSide(), &QIODevice::readyRead);
    QVERIFY(send(*phone, "KEY:ENT"));
    // Both halves are needed: bytesAvailable() is also 0 before anything arrives, and the signal
    // alone does not show that the server has taken the bytes out. Once both hold, the unfinished
    // piece is kept by the server and not in the socket.
    QTRY_VERIFY(reads.count() > 0 && rig.serverSide()->bytesAvailable() == 0);
    QCOMPARE(rig.received().size(), 0);

    QVERIFY(send(*phone, "ER\r\n"));
    QTRY_COMPARE(rig.received().size(), 1);
    QCOMPARE(rig.received(), QStringList{"KEY:ENTER"});
    QCOMPARE(rig.serverSide()->bytesAvailable(), qint64(0));
}

void TestBluetoothServer::framing_overlongLine_refusedWholeAcrossReads()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    QIODevice *serverSide = rig.serverSide();
    QVERIFY(serverSide);

    // Exactly the cap is a line when its line feed comes.
    QSignalSpy reads(serverSide, &QIODevice::readyRead);
    // This length is accepted because the line feed, sent separately below, does not count towards
    // the cap.
    const QByteArray atLimit(BluetoothLineReader::maxLineBytes, 'x');
    QVERIFY(send(*phone, atLimit));
    QTRY_VERIFY(reads.count() > 0 && serverSide->bytesAvailable() == 0);
    QVERIFY(send(*phone, "\n"));
    QTRY_COMPARE(rig.received().size(), 1);
    QCOMPARE(rig.received().at(0), QString::fromLatin1(atLimit));

    // One byte more, its tail in a later read: neither half is a command, the next line is.
    QTest::ignoreMessage(QtWarningMsg, "Refusing a command line over 8192 bytes from: 127.0.0.1");
    // Without this the reads counted for the first line would satisfy the next wait before the
    // overlong bytes had arrived.
    reads.clear();
    // With the cap of 8192 this sends 8193 bytes and no line feed. The refusal lasts until the
    // next line feed, so "BTN:RIGHT" is swallowed as the end of the same line although it looks
    // like a command, and "tail" is the first line accepted again.
    QVERIFY(send(*phone, QByteArray(BluetoothLineReader::maxLineBytes + 1, 'y')));
    QTRY_VERIFY(reads.count() > 0 && serverSide->bytesAvailable() == 0);
    QVERIFY(send(*phone, "BTN:RIGHT\n"));
    QVERIFY(send(*phone, "tail\n"));
    QTRY_COMPARE(rig.received().size(), 2);
    QCOMPARE(rig.received().at(1), QStringLiteral("tail"));
}

void TestBluetoothServer::replies_peerNeverReads_backlogStaysBounded()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    // Keeps the phone's socket from draining the connection into its own memory while events are
    // processed. Once its 1024 bytes and the kernel's buffers are full, further replies have to
    // wait on the server's side.
    phone->setReadBufferSize(1024);
    QIODevice *serverSide = rig.serverSide();
    QVERIFY(serverSide);

    // Far more than the bound (50 MB), written while the peer reads nothing.
    const qint64 peakBefore = peakResidentKb();
    // 800 replies of 64 KiB make 51200 KiB, that is 50 MiB.
    const QByteArray reply(64 * 1024, 'r');
    for (int i = 0; i < 800; ++i) {
        rig.link()->sendLine(reply);
        // The allowance above the limit is one whole reply and its added line feed: a reply
        // accepted while the backlog is still within the limit may carry it over by that much.
        QVERIFY(serverSide->bytesToWrite() <=
                BluetoothPhoneLink::replyBacklogLimit + reply.size() + 1);
        // Gives the socket a chance to pass on what the kernel will take, so the bound is checked
        // on a connection that is working and not merely on one that had no time to send.
        QCoreApplication::processEvents();
    }
    // Guards the bound above against passing for the wrong reason: had the replies been dropped
    // from the start or drained by the peer, the backlog would be small.
    QVERIFY(serverSide->bytesToWrite() > BluetoothPhoneLink::replyBacklogLimit / 2);
    const qint64 peakAfter = peakResidentKb();
    qInfo("peak resident memory %lld KiB before, %lld KiB after 50 MB of replies nobody read",
          peakBefore, peakAfter);
    // The permitted growth is 16 MiB, well below the 50 MiB that keeping every reply would add.
    if (residentMemoryIsMeaningful)
        QVERIFY(peakAfter - peakBefore < 16 * 1024);
}

void TestBluetoothServer::sendLine_addsLineFeedOnlyWhenMissing()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);

    rig.link()->sendLine("SERVER_READY\n");
    // Twelve characters and the line feed already present make 13; a second line feed would make
    // 14.
    QTRY_COMPARE(phone->bytesAvailable(), qint64(13));
    QCOMPARE(phone->readAll(), QByteArray("SERVER_READY\n"));

    rig.link()->sendLine("\xc3\xa9t\xc3\xa9");
    rig.link()->sendLine("!");
    // The first text is five bytes in UTF-8, two for each accented letter and one for the t, and
    // becomes six with its line feed. The second adds two, which makes 8.
    QTRY_COMPARE(phone->bytesAvailable(), qint64(8));
    QCOMPARE(phone->readAll(), QByteArray("\xc3\xa9t\xc3\xa9\n!\n"));
}

void TestBluetoothServer::sendLine_afterClose_doesNothing()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    QPointer<PhoneLink> link = rig.link();
    link->drop();
    // Called in the same turn of the event loop as drop(), so the link object has to outlive
    // drop() itself. Code that holds a link may still be about to reply when it closes.
    link->sendLine("SERVER_READY");
    QTRY_COMPARE(phone->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(phone->readAll(), QByteArray());
}

void TestBluetoothServer::receiver_canReplyFromInsideLineHandler()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    // Installed after connectPhone(), whose own greeting would otherwise be answered too and add
    // 13 bytes to the count below.
    rig.links->onLine = [](PhoneLink *link, const QString &line) {
        if (line == QLatin1String("CLIENT_HELLO"))
            link->sendLine("SERVER_READY");
    };

    QVERIFY(send(*phone, "CLIENT_HELLO\nMOUSE:1,1\nCLIENT_HELLO\n"));
    // Two greetings are answered with 13 bytes each. The replies are written while the server is
    // still handing out lines from the same batch, and the line between them must not be lost.
    QTRY_COMPARE(phone->bytesAvailable(), qint64(26));
    QCOMPARE(phone->readAll(), QByteArray("SERVER_READY\nSERVER_READY\n"));
    QCOMPARE(rig.received(), (QStringList{"CLIENT_HELLO", "MOUSE:1,1", "CLIENT_HELLO"}));
}

void TestBluetoothServer::receiver_droppingStopsLaterLines()
{
    Rig rig;
    QVERIFY(start(rig));
    rig.links->onLine = [](PhoneLink *link, const QString &line) {
        if (line == QLatin1String("DISCONNECT"))
            link->drop();
    };
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    QSignalSpy phoneGone(phone.get(), &QTcpSocket::disconnected);

    // All four lines go out in one write, so the later ones can already be in the server's hands
    // when the handler drops the link. Closing the socket alone would not stop them; the framing
    // loop has to notice it too.
    QVERIFY(send(*phone, "KEY:A\nDISCONNECT\nKEY:B\nKEY:C\n"));
    QTRY_COMPARE(phoneGone.count(), 1);
    QCOMPARE(rig.received(), (QStringList{"KEY:A", "DISCONNECT"}));
    QCOMPARE(rig.links->closed, 1);
    QCOMPARE(phone->readAll(), QByteArray()); // no farewell on this path
}

void TestBluetoothServer::drop_withPhone_closesWithoutFarewellOnce()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    QSignalSpy phoneGone(phone.get(), &QTcpSocket::disconnected);

    QTest::ignoreMessage(QtDebugMsg, "Client disconnected.");
    rig.link()->drop();
    // Checked without running the event loop: drop() reports the closing and clears currentLink()
    // before it returns.
    QCOMPARE(rig.links->closed, 1);
    QCOMPARE(rig.link(), nullptr);
    QTRY_COMPARE(phoneGone.count(), 1);
    QCOMPARE(phone->readAll(), QByteArray());
    // Repeated after the event loop has run, because the socket's own disconnection arrives later
    // and must not be reported as a second closing.
    QCOMPARE(rig.links->closed, 1);

    // The server keeps listening for the next phone.
    auto next = connectPhone(rig);
    QVERIFY(next);
    QVERIFY(send(*next, "again\n"));
    QTRY_COMPARE(rig.received(), QStringList{"again"});
}

void TestBluetoothServer::phoneLeaving_closesLinkAndAllowsNextPhone()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);

    QTest::ignoreMessage(QtDebugMsg, "Client disconnected.");
    phone->disconnectFromHost();
    // Here the server learns of the closing from the socket, through the event loop, so the count
    // has to be waited for.
    QTRY_COMPARE(rig.links->closed, 1);

    auto next = connectPhone(rig);
    QVERIFY(next);
    QCOMPARE(rig.links->opened, 2);
    rig.link()->sendLine("SERVER_READY");
    QTRY_COMPARE(next->bytesAvailable(), qint64(13));
}

void TestBluetoothServer::secondPhone_isRefusedWhileFirstKeepsWorking()
{
    Rig rig;
    QVERIFY(start(rig));
    auto first = connectPhone(rig);
    QVERIFY(first);
    QSignalSpy firstGone(first.get(), &QTcpSocket::disconnected);

    QTest::ignoreMessage(QtWarningMsg, "Rejecting duplicate client connection from: 127.0.0.1");
    QTcpSocket second;
    QSignalSpy secondGone(&second, &QTcpSocket::disconnected);
    second.connectToHost(QHostAddress::LocalHost, rig.state.listener->serverPort());
    // Succeeds although the phone is refused: the kernel completes the TCP handshake before the
    // server sees the connection. The refusal shows as the disconnection awaited below.
    QVERIFY(second.waitForConnected(5000));
    second.write("CLIENT_HELLO\n");
    QTRY_COMPARE(secondGone.count(), 1);
    // The refused phone gets no farewell, and the counts below show that it was not announced as a
    // link.
    QCOMPARE(second.readAll(), QByteArray());
    QCOMPARE(rig.links->opened, 1);
    QCOMPARE(rig.links->closed, 0);

    QVERIFY(send(*first, "still here\n"));
    QTRY_COMPARE(rig.received(), QStringList{"still here"});
    rig.link()->sendLine("SERVER_READY");
    QTRY_COMPARE(first->bytesAvailable(), qint64(13));
    QCOMPARE(firstGone.count(), 0);
}

void TestBluetoothServer::sameDevice_comingBack_replacesOnlyASilentLink_data()
{
    // The loopback stack gives every phone the same address: all come from one device.
    QTest::addColumn<bool>("holderSpokeLately");
    QTest::newRow("its link went silent") << false;
    QTest::newRow("its link spoke a moment ago") << true;
}

void TestBluetoothServer::sameDevice_comingBack_replacesOnlyASilentLink()
{
    QFETCH(bool, holderSpokeLately);
    Rig rig;
    QVERIFY(start(rig));
    rig.server->setSilenceBeforeReplacing(std::chrono::milliseconds(300));
    auto first = connectPhone(rig);
    QVERIFY(first);
    QSignalSpy firstGone(first.get(), &QTcpSocket::disconnected);
    QTest::qWait(400);
    if (holderSpokeLately) {
        QVERIFY(send(*first, "MOUSE:1,1\n"));
        QTRY_COMPARE(rig.received(), QStringList{"MOUSE:1,1"});
    }

    QTcpSocket again;
    QSignalSpy againGone(&again, &QTcpSocket::disconnected);
    again.connectToHost(QHostAddress::LocalHost, rig.state.listener->serverPort());
    QVERIFY(again.waitForConnected(5000));
    QVERIFY(send(again, "CLIENT_HELLO\nAGAIN\n"));
    if (holderSpokeLately) {
        QTRY_COMPARE(againGone.count(), 1);
        QCOMPARE(rig.links->opened, 1);
        QCOMPARE(rig.links->closed, 0);
        QCOMPARE(firstGone.count(), 0);
        return;
    }
    QTRY_COMPARE(rig.links->opened, 2);
    QTRY_COMPARE(rig.received(), (QStringList{"CLIENT_HELLO", "AGAIN"}));
    QCOMPARE(rig.links->closed, 1);
    QTRY_COMPARE(firstGone.count(), 1);
    QCOMPARE(againGone.count(), 0);
}

void TestBluetoothServer::stopServer_sendsFarewellFirstAndSecondCallDoesNothing()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    // Saved now because the listener is gone after stopServer(), and the last step needs the port
    // to show that it is closed.
    const quint16 port = rig.state.listener->serverPort();

    QByteArray seenAtClose;
    // Reading inside the disconnected handler captures what had arrived by the time of the
    // closing, which shows that the farewell was sent first.
    connect(phone.get(), &QTcpSocket::disconnected, this, [&] { seenAtClose = phone->readAll(); });
    QTest::ignoreMessage(QtDebugMsg, "Client disconnected.");
    rig.server->stopServer();
    QTRY_COMPARE(seenAtClose, farewell);
    QCOMPARE(rig.links->closed, 1);
    QVERIFY(!rig.state.listener);
    QVERIFY(!rig.state.recordPublished);

    rig.server->stopServer();
    QCOMPARE(rig.link(), nullptr);
    QCOMPARE(rig.links->closed, 1);

    // Nobody listens any more.
    QTcpSocket late;
    QSignalSpy refused(&late, &QTcpSocket::errorOccurred);
    late.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(refused.count(), 1);
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestBluetoothServer::destructor_withPhone_sendsFarewellAndClosesLink()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    QByteArray seenAtClose;
    bool closed = false;
    connect(phone.get(), &QTcpSocket::disconnected, this, [&] {
        seenAtClose = phone->readAll();
        closed = true;
    });

    // Whoever runs the phone's commands hears that it is gone, and nothing else is said.
    QSignalSpy opened(rig.server.get(), &BluetoothServer::linkOpened);
    rig.server.reset();
    QCOMPARE(rig.links->closed, 1);
    QCOMPARE(opened.count(), 0);
    // The closing was counted synchronously, but the phone's end of the connection needs the event
    // loop to notice it.
    QTRY_VERIFY(closed);
    QCOMPARE(seenAtClose, farewell);
    QVERIFY(!rig.state.listener);
    QVERIFY(!rig.state.recordPublished);
}

void TestBluetoothServer::destructor_afterStopServer_doesNothing()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    QTest::ignoreMessage(QtDebugMsg, "Client disconnected.");
    rig.server->stopServer();
    QTRY_COMPARE(phone->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(phone->readAll(), farewell);

    rig.server.reset();
    // The link was already closed by stopServer(), so a count of 1 shows that the destructor did
    // not report it again.
    QCOMPARE(rig.links->closed, 1);
}

QTEST_GUILESS_MAIN(TestBluetoothServer)
#include "tst_bluetoothserver.moc"
