#include "LinkRecorder.h"
#include "PhoneAddress.h"
#include "WifiPhoneLink.h"
#include "WifiServer.h"
#include "WifiTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

using Chunks = QList<QByteArray>;

namespace {

// What the server says phones find it at: the address and port, or, in a network with nothing
// but loopback (as the test command runs), only that there is no network.
QString announced(const QString &address, quint16 port)
{
    if (address == PhoneAddress::noneText)
        return address;
    return QStringLiteral("%1:%2").arg(address).arg(port);
}

} // namespace

class TestWifiServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after every test, and for the tests with a _data
    // slot around every row.
    void init();
    void cleanup();

    void startServer_listens_announcesAddressAndPort();
    void startServer_twice_reannouncesWithoutListeningAgain();
    void startServer_portInUse_failureTextAndFalse();

    void connect_openedOnFirstCommand_setsSocketOptions();
    void arrivals_holdNoPlace_phoneServedMeanwhile();
    void arrivalFlood_oldestLetGo_phoneStillServed();
    void firstBytes_notAPhone_closedAtOnce_data();
    void firstBytes_notAPhone_closedAtOnce();
    void trustedNewcomer_takesThePlaceOnlyWhenThePolicySays();
    void sameAddressNewcomer_replacesOnlyASilentHolder_data();
    void sameAddressNewcomer_replacesOnlyASilentHolder();
    void framing_data();
    void framing();
    void handshake_answeredEachTime_notRecorded();
    void webRequest_firstLine_closedWithNothingRun_data();
    void webRequest_firstLine_closedWithNothingRun();
    void requestLineAfterFirstLine_isJustALine();
    void firstLineTimeout_silentOrPartial_closedAndSlotFreed_data();
    void firstLineTimeout_silentOrPartial_closedAndSlotFreed();
    void firstLineTimeout_phoneThatSpoke_neverCut();
    void overlongLines_refusedWholeWithOneWarning();
    void clientWritesThenCloses_linesStillPassedOn();

    void secondClient_closedWithoutBytes_firstKeepsWorking();
    void reconnect_afterDisconnection_accepted();

    void sendLine_data();
    void sendLine();
    void sendLine_afterClose_nothingSent();
    void replies_peerNeverReads_backlogStaysBounded();

    void drop_twice_closesOnce();
    void drop_insideLineHandler_stopsLaterLines();

    void stopServer_farewellThenClose_secondCallDoesNothing();
    void stopServer_outputStillQueued_linkClosedAtOnceSocketDrains();
    void stopServer_peerReset_closedOnce();
    void destructor_connectedClient_getsFarewell();

private:
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<WifiServer> server;
    std::unique_ptr<LinkRecorder> links;
    // The port of the server made by init(). connectAndWait() connects to it, so a test that
    // restarts the server has to update it.
    quint16 port = 0;
    std::unique_ptr<QTcpSocket> connectAndWait();
};

void TestWifiServer::init()
{
    log = std::make_unique<LogCapture>();
    // Port 0 for both TCP and discovery lets the system choose, so a run doesn't collide with a
    // server already on the machine.
    server = std::make_unique<WifiServer>(0, nullptr, 0);
    QVERIFY(server->startServer());
    port = server->serverPort();
    QVERIFY(port != 0);
    // The recorder has to be in place before the first client connects, or the opening of that
    // link would go uncounted.
    links = std::make_unique<LinkRecorder>(server.get());
    links->greet = true;
    // Removes what starting the server logged, so tests can compare the number of lines exactly.
    log->clear();
}

void TestWifiServer::cleanup()
{
    // The server goes first: destroying it with a phone connected closes the link, and the
    // recorder must still exist to hear that. The log goes last so that it outlives both.
    server.reset();
    links.reset();
    log.reset();
}

// A phone that has spoken, its greeting answered and read, the log cleared.
std::unique_ptr<QTcpSocket> TestWifiServer::connectAndWait()
{
    // The count only grows, so comparing it with the value from before tells this link from
    // earlier ones in the same test. Waiting matters because the client can be connected before
    // the program is told of the link.
    const int before = links->opened;
    auto client = connectGreetedPhone(port);
    if (!client || !QTest::qWaitFor([&] { return links->opened > before; }, 5000))
        return nullptr;
    log->clear();
    return client;
}

void TestWifiServer::startServer_listens_announcesAddressAndPort()
{
    WifiServer other(0, nullptr, 0);
    QSignalSpy shown(&other, &WifiServer::displayIP);
    LogCapture capture;

    QVERIFY(other.startServer());

    const QString expected = announced(other.getLocalIPAddress(), other.serverPort());
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), expected);
    QCOMPARE(capture.debugLines(),
             QStringList{QStringLiteral("Wi-Fi Server listening on IP: %1 Port: %2")
                             .arg(other.getLocalIPAddress())
                             .arg(other.serverPort())});
    auto client = connectClient(other.serverPort());
    QVERIFY(client);
}

void TestWifiServer::startServer_twice_reannouncesWithoutListeningAgain()
{
    QSignalSpy shown(server.get(), &WifiServer::displayIP);
    QVERIFY(server->startServer());
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), announced(server->getLocalIPAddress(), port));
    QCOMPARE(server->serverPort(), port);
    QVERIFY(log->debugLines().isEmpty());
}

void TestWifiServer::startServer_portInUse_failureTextAndFalse()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    const quint16 taken = holder.serverPort();

    WifiServer blocked(taken, nullptr, 0);
    // displayIP carries the failure text as well as the address, so whoever shows it needs no
    // second signal.
    QSignalSpy shown(&blocked, &WifiServer::displayIP);
    log->clear();

    QVERIFY(!blocked.startServer());

    QCOMPARE(shown.count(), 1);
    const QString text = shown.at(0).at(0).toString();
    const QStringList parts = text.split('\n');
    // The first line is fixed text with the port, the second the reason for the failure; the
    // warning in the log has to give that same reason.
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts.at(0), QStringLiteral("Wi-Fi Server failed on port:%1").arg(taken));
    QVERIFY(!parts.at(1).isEmpty());
    QCOMPARE(log->warnings(),
             QStringList{QStringLiteral("Wi-Fi Server failed to start on port: %1 - %2")
                             .arg(taken)
                             .arg(parts.at(1))});
}

void TestWifiServer::connect_openedOnFirstCommand_setsSocketOptions()
{
    auto client = connectClient(port);
    QVERIFY(client);
    QTRY_VERIFY(server->findChild<QTcpSocket *>());
    QTest::qWait(100);
    QCOMPARE(links->opened, 0);
    client->write("MOUSE:1,1\n");
    QTRY_COMPARE(links->opened, 1);
    QCOMPARE(links->lines, QStringList{"MOUSE:1,1"});
    QCOMPARE(links->last->kind(), PhoneLink::Kind::Wifi);
    QVERIFY(links->last->peer().endsWith("127.0.0.1"));

    QCOMPARE(log->debugLines().size(), 1);
    QVERIFY(log->debugLines().at(0).startsWith("Client connected from: "));
    QVERIFY(log->debugLines().at(0).endsWith("127.0.0.1"));

    auto *accepted = server->findChild<QTcpSocket *>();
    QVERIFY(accepted);
    QCOMPARE(accepted->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    QCOMPARE(accepted->socketOption(QAbstractSocket::KeepAliveOption).toInt(), 1);

    // A phone that vanished is found within seconds (16 when idle), not after the system's two
    // hours.
    const auto tcpOption = [&](int name) {
        int value = -1;
        socklen_t size = sizeof value;
        getsockopt(static_cast<int>(accepted->socketDescriptor()), IPPROTO_TCP, name, &value,
                   &size);
        return value;
    };
    QCOMPARE(tcpOption(TCP_KEEPIDLE), 10);
    QCOMPARE(tcpOption(TCP_KEEPINTVL), 2);
    QCOMPARE(tcpOption(TCP_KEEPCNT), 3);
}

void TestWifiServer::framing_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QStringList>("expected");

    // Written as a number and not taken from the framer, so a change of the limit makes the rows
    // around 8192 fail.
    const QByteArray limit(8192, 'x');
    QTest::newRow("crlf and blanks trimmed")
        << Chunks{" \tMOUSE:1,2 \t\r\n"} << QStringList{"MOUSE:1,2"};
    QTest::newRow("empty and blank lines dropped") << Chunks{"\n \r\n\t\nA\n"} << QStringList{"A"};
    QTest::newRow("three lines in one write, in order")
        << Chunks{"A\nB\nC\n"} << QStringList{"A", "B", "C"};
    QTest::newRow("line split over two writes passed once")
        << Chunks{"MOUSE:", "10,-4\n"} << QStringList{"MOUSE:10,-4"};
    QTest::newRow("8192-byte line in two writes passes")
        << Chunks{limit, "\n"} << QStringList{QString::fromLatin1(limit)};
    QTest::newRow("8193 bytes, the last in the next write: refused whole, next line kept")
        << Chunks{limit, "y\n", "next\n"} << QStringList{"next"};
    QTest::newRow("over the cap, its tail in the next write: refused whole")
        << Chunks{limit + "x", "BTN:RIGHT\n", "next\n"} << QStringList{"next"};
    QTest::newRow("10000-byte line with its line feed in one write: refused whole")
        << Chunks{QByteArray(10000, 'z') + "\nnext\n"} << QStringList{"next"};
    QTest::newRow("lower-case hello is a command line")
        << Chunks{"client_hello\n"} << QStringList{"client_hello"};
    // Bytes that are not valid UTF-8 don't cost the line: it arrives with a replacement character
    // in their place.
    QTest::newRow("invalid utf-8 decoded with replacement")
        << Chunks{"A\xff\n"} << QStringList{QString::fromUtf8("A\xff")};
    QTest::newRow("utf-8 text") << Chunks{"TEXT:h\xc3\xa9llo\n"}
                                << QStringList{QStringLiteral("TEXT:héllo")};
}

void TestWifiServer::framing()
{
    QFETCH(Chunks, chunks);
    QFETCH(QStringList, expected);

    auto client = connectAndWait();
    QVERIFY(client);
    // The only client is connected, so the one socket found below the server is its counterpart.
    auto *accepted = server->findChild<QTcpSocket *>();
    QVERIFY(accepted);
    QSignalSpy reads(accepted, &QTcpSocket::readyRead);

    // Each write is waited for on the server side, so the chunks arrive as separate reads.
    for (const QByteArray &chunk : chunks) {
        // TCP keeps no boundaries between writes. Without waiting for a new read and an emptied
        // buffer, two chunks could arrive as one and the rows about split lines would test
        // nothing.
        const auto before = reads.count();
        client->write(chunk);
        QTRY_VERIFY(reads.count() > before && accepted->bytesAvailable() == 0);
    }

    // Waits on the count first, so that a wrong line is then reported with its content instead of
    // as a timeout.
    QTRY_COMPARE(links->lines.size(), expected.size());
    QCOMPARE(links->lines, expected);
}

void TestWifiServer::handshake_answeredEachTime_notRecorded()
{
    auto client = connectAndWait();
    QVERIFY(client);
    // Attached after connectAndWait() has read the first greeting's answer, so only the two
    // answers asked for here are counted.
    ReceivedBytes replies(client.get());

    client->write("CLIENT_HELLO\n  CLIENT_HELLO \r\nMOUSE:1,1\n");

    QTRY_COMPARE(links->lines, QStringList{"MOUSE:1,1"});
    QTRY_COMPARE(replies.data, QByteArray("SERVER_READY\nSERVER_READY\n"));
    // One greeting from connectAndWait() and two from this test; the blanks around the second
    // don't stop it from being recognised.
    QCOMPARE(links->greeted, 3);
}

void TestWifiServer::webRequest_firstLine_closedWithNothingRun_data()
{
    QTest::addColumn<QByteArray>("request");
    // The body holds complete command lines, and a page can send such a POST. If the server merely
    // skipped the header lines as unknown, the body would be run.
    QTest::newRow("page's text/plain POST")
        << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: text/plain\r\n"
                      "Content-Length: 39\r\n\r\nTEXT:owned\nKEY:ENTER\nABS:0.25,0.25\n");
    QTest::newRow("websocket upgrade")
        << QByteArray("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\n\r\n");
    QTest::newRow("preflight") << QByteArray("OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\nCOMBO:WIN+R\n");
    // The only row without a line feed, which makes the test send the rest in a second write. A
    // greeting follows it, and must not turn the connection into a phone.
    QTest::newRow("request line alone, in two pieces") << QByteArray("GET / HT");
}

void TestWifiServer::webRequest_firstLine_closedWithNothingRun()
{
    QFETCH(QByteArray, request);
    auto client = connectClient(port);
    QVERIFY(client);
    ReceivedBytes replies(client.get());
    client->write(request);
    if (!request.contains('\n'))
        client->write("TP/1.1\r\nCLIENT_HELLO\n");

    // The server has to hang up by itself, and without a byte of reply. The checks after this rely
    // on the close having been seen.
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(links->opened, 0);
    QVERIFY(links->lines.isEmpty());
    QCOMPARE(replies.data, QByteArray());
    QCOMPARE(log->warnings().size(), 1);
    QVERIFY(log->warnings().at(0).startsWith("Refusing a web request, not a phone, from: "));

    // The place is free for the phone at once.
    auto phone = connectAndWait();
    // connectAndWait() cleared nothing but the log, so the single line below also proves that no
    // command of the request was kept.
    QVERIFY(phone);
    phone->write("MOUSE:1,1\n");
    QTRY_COMPARE(links->lines, QStringList{"MOUSE:1,1"});
}

void TestWifiServer::requestLineAfterFirstLine_isJustALine()
{
    auto client = connectAndWait();
    QVERIFY(client);
    // Only the first line decides whether this is a phone; after it, text that looks like a web
    // request is passed on like any other line.
    client->write("CLIENT_HELLO\nGET / HTTP/1.1\n");
    QTRY_COMPARE(links->lines, QStringList{"GET / HTTP/1.1"});
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
}

void TestWifiServer::firstLineTimeout_silentOrPartial_closedAndSlotFreed_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("a line without its end") << QByteArray("CLIENT_HEL");
    // Blanks are bytes but not a command, so they must not stop the clock.
    QTest::newRow("blanks without a line end") << QByteArray(" \t \r");
}

void TestWifiServer::firstLineTimeout_silentOrPartial_closedAndSlotFreed()
{
    QFETCH(QByteArray, sent);
    // Set before connecting, so that it applies to this connection. 300 ms is well inside the 5
    // seconds QTRY_COMPARE waits by default.
    server->setFirstLineTimeout(300);
    auto squatter = connectClient(port);
    QVERIFY(squatter);
    squatter->write(sent);
    QTRY_COMPARE(squatter->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(links->opened, 0);
    QCOMPARE(log->warnings().size(), 1);
    QVERIFY(log->warnings().at(0).startsWith("Closing a connection that sent no command from: "));

    QVERIFY(connectAndWait());
}

void TestWifiServer::firstLineTimeout_phoneThatSpoke_neverCut()
{
    server->setFirstLineTimeout(200);
    auto phone = connectAndWait();
    QVERIFY(phone);
    // Three times the limit of 200 ms: a first command has to end the timeout for good, not merely
    // start it again.
    QTest::qWait(600);
    QCOMPARE(phone->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(links->closed, 0);
    QVERIFY(log->warnings().isEmpty());
}

void TestWifiServer::overlongLines_refusedWholeWithOneWarning()
{
    auto client = connectAndWait();
    QVERIFY(client);
    // The phone has already spoken, so an over-long line costs only that line. As the first line
    // of a connection it would close it, which firstBytes_notAPhone_closedAtOnce() checks.
    client->write("CLIENT_HELLO\n");
    for (int i = 0; i < 20; ++i)
        client->write("TEXT:" + QByteArray(9000, 'a') + "\n");
    client->write("MOUSE:1,1\n");
    QTRY_COMPARE(links->lines, QStringList{"MOUSE:1,1"});
    // Each of the 20 lines is 5 + 9000 = 9005 bytes and refused, yet one warning covers them all,
    // so a phone can't fill the log this way.
    QCOMPARE(log->warnings().size(), 1);
    QVERIFY(log->warnings().at(0).startsWith("Refusing a command line over 8192 bytes from: "));
}

void TestWifiServer::clientWritesThenCloses_linesStillPassedOn()
{
    auto client = connectAndWait();
    QVERIFY(client);
    client->write("A\nB\n");
    // Sends what is still queued before closing, so the server may find both lines and the end of
    // the connection together; it has to pass on the lines before it reports the close.
    client->disconnectFromHost();

    QTRY_COMPARE(links->closed, 1);
    QCOMPARE(links->lines, (QStringList{"A", "B"}));
    QCOMPARE(log->count("Client disconnected."), 1);
}

void TestWifiServer::secondClient_closedWithoutBytes_firstKeepsWorking()
{
    auto first = connectAndWait();
    QVERIFY(first);
    ReceivedBytes firstReplies(first.get());
    // A connection that has not spoken yet is nobody's rival.
    auto second = connectClient(port);
    QVERIFY(second);
    ReceivedBytes secondReplies(second.get());
    // The greeting makes this connection a phone, and only then is there a conflict over the
    // place. "SECOND" must not be passed on, nor the greeting answered.
    second->write("CLIENT_HELLO\nSECOND\n");
    QTRY_COMPARE(second->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(log->warnings().size(), 1);
    // 43 is the length of the expected text; the address after it is left out of the comparison.
    QCOMPARE(log->warnings().at(0).left(43),
             QStringLiteral("Rejecting duplicate client connection from:"));

    first->write("CLIENT_HELLO\nFIRST\n");
    QTRY_COMPARE(links->lines, QStringList{"FIRST"});
    QTRY_COMPARE(firstReplies.data, QByteArray("SERVER_READY\n"));
    QCOMPARE(secondReplies.data, QByteArray());
    QCOMPARE(links->opened, 1);
    QCOMPARE(links->closed, 0);
}

void TestWifiServer::reconnect_afterDisconnection_accepted()
{
    auto first = connectAndWait();
    QVERIFY(first);
    first->disconnectFromHost();
    // The place is taken until the server has seen the disconnection; a phone connecting sooner
    // could be turned away as a duplicate.
    QTRY_COMPARE(links->closed, 1);

    QVERIFY(connectAndWait());
    QCOMPARE(links->opened, 2);
}

void TestWifiServer::arrivals_holdNoPlace_phoneServedMeanwhile()
{
    // A silent connection, the start of a request line and a line without its end: none of
    // them is anybody's phone yet.
    auto silent = connectClient(port);
    auto request = connectClient(port);
    auto partial = connectClient(port);
    QVERIFY(silent && request && partial);
    request->write("POST /?");
    partial->write("MOUSE:1");
    // "POST /?" has no line feed and is refused all the same: the server judges the bytes it has
    // and doesn't wait for the line to end.
    QTRY_COMPARE(request->state(), QAbstractSocket::UnconnectedState);

    auto phone = connectAndWait();
    QVERIFY(phone);
    phone->write("MOUSE:2,2\n");
    QTRY_COMPARE(links->lines, QStringList{"MOUSE:2,2"});
    QCOMPARE(links->opened, 1);
    QCOMPARE(server->currentLink(), links->last.data());

    // The one whose line comes to an end now is a second phone, and turned away as one.
    partial->write(",1\n");
    QTRY_COMPARE(partial->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(links->opened, 1);
    QCOMPARE(links->lines, QStringList{"MOUSE:2,2"});
    // Just the one for the duplicate; the warning about the web request went when connectAndWait()
    // cleared the log.
    QCOMPARE(log->warnings().size(), 1);
    QVERIFY(log->warnings().at(0).startsWith("Rejecting duplicate client connection from: "));
    QCOMPARE(silent->state(), QAbstractSocket::ConnectedState);
}

void TestWifiServer::arrivalFlood_oldestLetGo_phoneStillServed()
{
    std::vector<std::unique_ptr<QTcpSocket>> squatters;
    // Four more than the server keeps waiting, so exactly four have to go.
    for (int i = 0; i < WifiServer::maxArrivals + 4; ++i) {
        squatters.push_back(connectClient(port));
        QVERIFY(squatters.back());
    }
    // The first four give way to the last four.
    for (int i = 0; i < 4; ++i)
        QTRY_COMPARE(squatters[i]->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(connectAndWait());
    // The phone was itself one more arrival, and the waiting ones were at their maximum, so the
    // next oldest, the fifth, made room for it.
    QTRY_COMPARE(squatters[4]->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(squatters.back()->state(), QAbstractSocket::ConnectedState);
}

void TestWifiServer::firstBytes_notAPhone_closedAtOnce_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QString>("warning");

    const QString notText = QStringLiteral("Refusing a connection that does not begin as a phone");
    const QString unknown =
        QStringLiteral("Refusing a connection whose first line is not a command from:");
    const QString overlong = QStringLiteral("Refusing a command line over 8192 bytes from:");
    const QString web = QStringLiteral("Refusing a web request, not a phone, from:");
    QTest::newRow("a TLS ClientHello, lines after it")
        << Chunks{QByteArray::fromHex("160301020001") + "\nMOUSE:1,1\n"} << notText;
    QTest::newRow("an SSLv2 hello") << Chunks{QByteArray::fromHex("8046010301") + "\n"} << notText;
    // The length is needed because a NUL given as a string literal would be an empty array, and
    // nothing would be sent.
    QTest::newRow("a NUL") << Chunks{QByteArray(1, '\0'), "MOUSE:1,1\n"} << notText;
    QTest::newRow("lower-case request") << Chunks{"get / HTTP/1.1\r\n"} << notText;
    QTest::newRow("an unknown word, then commands") << Chunks{"HELLO\nMOUSE:1,1\n"} << unknown;
    // Blank lines don't put the decision off: the commands after them must not be run.
    QTest::newRow("blank lines, then commands")
        << Chunks{"\r\n \n", "KEY:ENTER\nMOUSE:1,1\n"} << unknown;
    QTest::newRow("9,000 bytes, then a command")
        << Chunks{QByteArray(9000, 'A'), "\nMOUSE:1,1\n"} << overlong;
    // "PO" alone may still become either a command or a request. The second chunk settles it as a
    // web request, and that has to win over the length, which is also past 8192.
    QTest::newRow("a request line of 9,000 bytes in pieces")
        << Chunks{"PO", "ST /?" + QByteArray(9000, 'q'), " HTTP/1.1\r\n\r\nMOUSE:1,1\n"} << web;
}

void TestWifiServer::firstBytes_notAPhone_closedAtOnce()
{
    QFETCH(Chunks, chunks);
    QFETCH(QString, warning);
    auto client = connectClient(port);
    QVERIFY(client);
    ReceivedBytes replies(client.get());
    for (const QByteArray &chunk : chunks) {
        // The server may hang up after any chunk, and the rest can't be written to a closed
        // socket.
        if (client->state() != QAbstractSocket::ConnectedState)
            break;
        client->write(chunk);
        // Together with the wait after it this sends the chunks apart, and lets the server react
        // to one before the next is written.
        client->waitForBytesWritten(1000);
        QTest::qWait(50);
    }
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(links->opened, 0);
    QCOMPARE(replies.data, QByteArray());
    // A single warning for each connection, naming the first reason that applied.
    QCOMPARE(log->warnings().size(), 1);
    QVERIFY2(log->warnings().at(0).startsWith(warning), qPrintable(log->warnings().at(0)));
    QVERIFY(connectAndWait());
}

void TestWifiServer::trustedNewcomer_takesThePlaceOnlyWhenThePolicySays()
{
    PhoneLink *waiting = nullptr;
    // The policy gets the phone holding the place and the newcomer, and true hands the place over.
    // It reads the variable at every call, so the test changes its answer by assigning it.
    server->setReplacePolicy(
        [&waiting](PhoneLink *holder, PhoneLink *) { return holder == waiting; });
    auto holder = connectAndWait();
    QVERIFY(holder);
    auto refused = connectClient(port);
    QVERIFY(refused);
    refused->write("CLIENT_HELLO\n");
    // No holder equals nullptr, so the policy says no and the newcomer is treated as a duplicate.
    QTRY_COMPARE(refused->state(), QAbstractSocket::UnconnectedState);

    // From here on the policy says yes for the present holder only.
    waiting = links->last;
    auto trusted = connectAndWait();
    QVERIFY(trusted);
    QTRY_COMPARE(holder->state(), QAbstractSocket::UnconnectedState);
    // The holder and the trusted phone; the refused one never had a link. The only close is the
    // holder's.
    QCOMPARE(links->opened, 2);
    QCOMPARE(links->closed, 1);
    QCOMPARE(server->currentLink(), links->last.data());
    trusted->write("MOUSE:3,3\n");
    QTRY_COMPARE(links->lines, QStringList{"MOUSE:3,3"});
}

void TestWifiServer::sameAddressNewcomer_replacesOnlyASilentHolder_data()
{
    QTest::addColumn<int>("silenceMs");    // what the server takes for gone
    QTest::addColumn<bool>("holderFed");   // the holder is sent bytes all along, and reads them
    QTest::addColumn<QString>("newcomer"); // where the newcomer comes from
    QTest::addColumn<bool>("replaced");
    QTest::newRow("own address, holder silent") << 200 << false << "127.0.0.1" << true;
    QTest::newRow("own address, holder heard lately") << 5000 << false << "127.0.0.1" << false;
    QTest::newRow("own address, holder silent but reading what it is sent")
        << 200 << true << "127.0.0.1" << false;
    QTest::newRow("another address, holder silent") << 200 << false << "127.0.0.2" << false;
}

void TestWifiServer::sameAddressNewcomer_replacesOnlyASilentHolder()
{
    QFETCH(int, silenceMs);
    QFETCH(bool, holderFed);
    QFETCH(QString, newcomer);
    QFETCH(bool, replaced);
    server->setSilenceBeforeReplacing(std::chrono::milliseconds(silenceMs));
    auto holder = connectAndWait();
    QVERIFY(holder);
    ReceivedBytes holderReads(holder.get());
    QPointer<PhoneLink> holderLink = links->last;
    // A watching phone's stream stands for any flow it acknowledges without a word.
    QTimer feed;
    feed.callOnTimeout([&] { holderLink->sendLine(QByteArray(4096, 'x')); });
    if (holderFed)
        feed.start(10);
    // Silent for longer than the short bound, well within the long one.
    QTest::qWait(600);

    QTcpSocket next;
    next.bind(QHostAddress(newcomer), 0);
    next.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(next.waitForConnected(5000));
    ReceivedBytes nextReplies(&next);
    next.write("CLIENT_HELLO\nNEXT\n");
    if (replaced) {
        QTRY_COMPARE(nextReplies.data, QByteArray("SERVER_READY\n"));
        QTRY_COMPARE(links->lines, QStringList{"NEXT"});
        QCOMPARE(links->opened, 2);
        QTRY_COMPARE(links->closed, 1);
        QVERIFY(holderLink.isNull() || holderLink->isClosed());
        QCOMPARE(server->currentLink(), links->last.data());
        QCOMPARE(log->debugLines().filter("Replacing the silent phone from").size(), 1);
    } else {
        QTRY_COMPARE(next.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(nextReplies.data, QByteArray());
        QCOMPARE(links->opened, 1);
        QCOMPARE(links->closed, 0);
        QVERIFY(holderReads.data.size() > 0 || !holderFed);
        holder->write("STILL\n");
        QTRY_COMPARE(links->lines, QStringList{"STILL"});
    }
}

void TestWifiServer::sendLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("already ends in a line feed")
        << QByteArray("SERVER_READY\n") << QByteArray("SERVER_READY\n");
    QTest::newRow("line feed added") << QByteArray("PING") << QByteArray("PING\n");
    QTest::newRow("utf-8") << QByteArray("\xc3\xa9") << QByteArray("\xc3\xa9\n");
    QTest::newRow("empty becomes a bare line feed") << QByteArray() << QByteArray("\n");
}

void TestWifiServer::sendLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, wire);
    auto client = connectAndWait();
    QVERIFY(client);
    ReceivedBytes replies(client.get());

    links->last->sendLine(line);
    // Marks the end: once it has arrived the line before it is complete, and a line feed too many
    // would show. For "PING" the client reads "PING\nEND\n".
    links->last->sendLine("END");

    QTRY_COMPARE(replies.data, wire + "END\n");
}

void TestWifiServer::sendLine_afterClose_nothingSent()
{
    auto client = connectAndWait();
    QVERIFY(client);
    ReceivedBytes replies(client.get());
    // drop() must leave the link object alive until control returns to the event loop, as it is
    // used again right after.
    QPointer<PhoneLink> link = links->last;
    link->sendLine("BEFORE");
    link->drop();
    link->sendLine("AFTER");
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    // What was sent before the drop still goes out; what comes after it is discarded.
    QCOMPARE(replies.data, QByteArray("BEFORE\n"));
}

void TestWifiServer::replies_peerNeverReads_backlogStaysBounded()
{
    auto client = connectAndWait();
    QVERIFY(client);
    auto *accepted = server->findChild<QTcpSocket *>();
    QVERIFY(accepted);
    // A limited read buffer makes the client stop reading once it holds a little.
    client->setReadBufferSize(1024);

    // More handshakes than the send backlog and both kernels' buffers can take together.
    const QByteArray hello("CLIENT_HELLO\n");
    const int rounds = 24;
    // A quarter of the limit in bytes. Request and reply are both 13 bytes long, so 24 bursts ask
    // for about 6 times as many reply bytes as the backlog may hold.
    const QByteArray burst =
        hello.repeated(int(WifiPhoneLink::replyBacklogLimit / hello.size() / 4));
    for (int i = 0; i < rounds; ++i) {
        client->write(burst);
        // Runs the event loop so the server can read, and keeps the client's own queue below one
        // burst.
        QTRY_VERIFY(client->bytesToWrite() < burst.size());
        // One reply may go over the limit: the check comes before the write, and a backlog just at
        // the limit still takes one more.
        QVERIFY(accepted->bytesToWrite() <= WifiPhoneLink::replyBacklogLimit + hello.size());
    }
    client->write("DONE\n");
    // Replies are being left out by now, but commands must still be read and passed on.
    QTRY_COMPARE_WITH_TIMEOUT(links->lines, QStringList{"DONE"}, 30000);

    // Shows that the backlog really came near the limit; otherwise the upper bound would hold
    // without ever being put to use.
    QVERIFY(accepted->bytesToWrite() > WifiPhoneLink::replyBacklogLimit - 1024 * 1024);
    QVERIFY(accepted->bytesToWrite() <= WifiPhoneLink::replyBacklogLimit + hello.size());

    // Once the client reads again, the backlog drains and handshakes are answered again.
    client->setReadBufferSize(0);
    ReceivedBytes replies(client.get());
    QTRY_COMPARE_WITH_TIMEOUT(accepted->bytesToWrite(), 0, 30000);
    client->write(hello);
    // The answer to this new greeting shows that leaving out replies ends once the backlog has
    // drained.
    QTRY_VERIFY(replies.data.endsWith("SERVER_READY\n") && accepted->bytesToWrite() == 0);
}

void TestWifiServer::drop_twice_closesOnce()
{
    auto client = connectAndWait();
    QVERIFY(client);
    PhoneLink *link = links->last;
    link->drop();
    link->drop();
    // Compared without waiting: drop() reports the close and frees the place before it returns.
    // Only the client learns of it later.
    QCOMPARE(links->closed, 1);
    QCOMPARE(server->currentLink(), nullptr);
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(log->count("Client disconnected."), 1);
}

void TestWifiServer::drop_insideLineHandler_stopsLaterLines()
{
    auto client = connectAndWait();
    QVERIFY(client);
    ReceivedBytes replies(client.get());
    links->onLine = [](PhoneLink *link, const QString &line) {
        if (line == QLatin1String("CLIENT_DISCONNECT"))
            link->drop();
    };

    // Sent in one write, so the lines after the drop are usually in the server's buffer already.
    // It has to look again after each handler call and not deliver the rest, nor answer the
    // greeting among them.
    client->write("A\nCLIENT_DISCONNECT\nB\nCLIENT_HELLO\nC\n");

    QTRY_COMPARE(links->closed, 1);
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(links->lines, (QStringList{"A", "CLIENT_DISCONNECT"}));
    QCOMPARE(replies.data, QByteArray());
}

void TestWifiServer::stopServer_farewellThenClose_secondCallDoesNothing()
{
    auto client = connectAndWait();
    QVERIFY(client);
    ReceivedBytes replies(client.get());
    QSignalSpy closed(client.get(), &QTcpSocket::disconnected);

    server->stopServer();
    // The close is reported inside stopServer(), while the farewell reaches the client only once
    // the event loop runs.
    QCOMPARE(links->closed, 1);
    QCOMPARE(log->count("Client disconnected."), 1);

    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(replies.data, QByteArray("SERVER_DISCONNECT\n"));
    auto refused = std::make_unique<QTcpSocket>();
    refused->connectToHost(QHostAddress::LocalHost, port);
    // The listening socket is closed too, so nobody new gets in.
    QVERIFY(!refused->waitForConnected(2000));

    log->clear();
    server->stopServer();
    QCOMPARE(links->closed, 1);
    QVERIFY(log->debugLines().isEmpty());
}

void TestWifiServer::stopServer_outputStillQueued_linkClosedAtOnceSocketDrains()
{
    auto client = connectAndWait();
    QVERIFY(client);
    client->setReadBufferSize(1024);
    // A QPointer becomes null when the socket is deleted, which lets the test tell a socket still
    // sending from one that is gone.
    QPointer<QTcpSocket> accepted = server->findChild<QTcpSocket *>();
    QSignalSpy clientClosed(client.get(), &QTcpSocket::disconnected);

    // A long reply the client does not read keeps output queued on the server side.
    links->last->sendLine(QByteArray(24 * 1024 * 1024, 'q'));
    QTRY_VERIFY(accepted->bytesToWrite() > 0);
    server->stopServer();
    // For the program the phone is gone at once; its socket still sends what is queued.
    QCOMPARE(links->closed, 1);
    // The link is closed, but deleting the socket now would lose the queued output.
    QVERIFY(accepted);
    client->setReadBufferSize(0);
    qint64 received = 0;
    connect(client.get(), &QTcpSocket::readyRead, this,
            [&] { received += client->readAll().size(); });
    QTRY_VERIFY_WITH_TIMEOUT(clientClosed.count() == 1, 30000);
    // The line alone has 25,165,824 bytes, so strictly more means that it arrived whole and that
    // something followed it.
    QVERIFY(received > 24 * 1024 * 1024);
    // Once everything is sent and the connection has ended, the socket has to be deleted and not
    // kept until the server goes.
    QTRY_VERIFY(!accepted);

    // The server can be started again and takes a new phone.
    QVERIFY(server->startServer());
    // The server was constructed with port 0, so listening again may give another port.
    port = server->serverPort();
    auto next = connectAndWait();
    QVERIFY(next);
}

void TestWifiServer::stopServer_peerReset_closedOnce()
{
    auto client = connectAndWait();
    QVERIFY(client);
    auto *accepted = server->findChild<QTcpSocket *>();
    QVERIFY(accepted);

    // The phone vanishes with a reset that reaches the server's socket while the event loop
    // is not running, so the server learns of it only when it writes its farewell.
    const linger reset = {1, 0};
    QCOMPARE(
        ::setsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset),
        0);
    client->abort();
    // poll() waits for the kernel to see the reset without running Qt's event loop, so Qt still
    // takes the socket for connected.
    pollfd watch = {int(accepted->socketDescriptor()), POLLIN, 0};
    QCOMPARE(::poll(&watch, 1, 5000), 1);

    server->stopServer();
    // The failure can show up inside stopServer() itself, while it is closing the link; the two
    // paths together must report one close.
    QCOMPARE(links->closed, 1);
    QCOMPARE(log->count("Client disconnected."), 1);
}

void TestWifiServer::destructor_connectedClient_getsFarewell()
{
    auto client = connectAndWait();
    QVERIFY(client);
    ReceivedBytes replies(client.get());
    QSignalSpy closed(client.get(), &QTcpSocket::disconnected);

    // The recorder is still there, so the close that destruction causes can be counted. cleanup()
    // later resets an empty pointer, which does nothing.
    server.reset();

    // Whoever runs the phone's commands still hears that it is gone.
    QCOMPARE(links->closed, 1);
    QTRY_COMPARE(closed.count(), 1);
    // The farewell has to be handed to the system before the socket is destroyed, because no
    // server object is left to send it afterwards.
    QCOMPARE(replies.data, QByteArray("SERVER_DISCONNECT\n"));
}

QTEST_GUILESS_MAIN(TestWifiServer)
#include "tst_wifiserver.moc"
