// The built server on a private X display, driven over Wi-Fi by the built client tool as a
// phone would: discovery, handshake, pointer and text input read back from the X server, the
// farewell on SIGTERM, and hostile bytes on the command port.

#include "ClientProcess.h"
#include "ProcessStatus.h"
#include "SanitizerBuild.h"
#include "ServerProcess.h"
#include "X11Display.h"
#include "X11EventRecorder.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {} // namespace

class TestE2eWifi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void discovery_unicast_namesHostAndPortThenHandshake();
    void relativeMove_movesPointerByGainedDeltas();
    void absoluteMove_placesPointerByPlatformMapping_data();
    void absoluteMove_placesPointerByPlatformMapping();
    void text_nonAscii_typedIntoFocusedWindow();
    void drag_phoneKilled_buttonReleased_nextPhoneDragsAsUsual();
    void sigterm_clientReadsFarewellBeforeClose_data();
    void sigterm_clientReadsFarewellBeforeClose();
    void badTraffic_thenLinesStillFramed_data();
    void badTraffic_thenLinesStillFramed();
    void connectCloseCycles_thenNormalClientWorks();

private:
    // Runs the tool to its end; returns it for its output and exit code.
    std::unique_ptr<ClientProcess> runClient(const QStringList &arguments);

    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<X11Display> pointer;
};

void TestE2eWifi::initTestCase()
{
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");
    pointer = std::make_unique<X11Display>();
    QVERIFY(pointer->isOpen());
    QCOMPARE(pointer->screenSize(), QSize(1920, 1080));
}

void TestE2eWifi::init()
{
    server = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY));
    QVERIFY(server->start());
    QVERIFY2(server->waitUntilAnswering(30000), "the server never answered discovery");
}

void TestE2eWifi::cleanup()
{
    if (server && server->isRunning())
        QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    server.reset();
}

std::unique_ptr<ClientProcess> TestE2eWifi::runClient(const QStringList &arguments)
{
    auto client = std::make_unique<ClientProcess>(QStringLiteral(REMOTE_CLIENT_BINARY));
    if (client->start(arguments))
        client->waitForFinished(30000);
    return client;
}

void TestE2eWifi::discovery_unicast_namesHostAndPortThenHandshake()
{
    const auto client = runClient(
        {"--discover-address", "127.0.0.1", "--discovery-port", "8888", "--duration", "0.3"});
    QCOMPARE(client->exitCode(), 0);
    QVERIFY2(client->hasLine(QStringLiteral("discovered: 127.0.0.1 SERVER_ACK:%1:8080")
                                 .arg(QHostInfo::localHostName())),
             qPrintable(client->transcript()));
    // The tool went on to the port the reply named.
    QVERIFY(client->hasLine("connected: 127.0.0.1:8080"));
    const auto hello = client->indexOf("sent: CLIENT_HELLO");
    const auto ready = client->indexOf("line: SERVER_READY");
    QVERIFY2(hello >= 0 && hello < ready, qPrintable(client->transcript()));
    QTRY_VERIFY(server->log().contains("Handshake completed with client."));
}

void TestE2eWifi::relativeMove_movesPointerByGainedDeltas()
{
    pointer->warp({800, 600});
    QTRY_COMPARE(pointer->position(), QPoint(800, 600));
    const auto client = runClient({"MOUSE:10,-4"});
    QCOMPARE(client->exitCode(), 0);
    // A movement of length 10.77 has a gain of 1.94: 19 and -8 after rounding.
    QTRY_COMPARE(pointer->position(), QPoint(819, 592));
}

void TestE2eWifi::absoluteMove_placesPointerByPlatformMapping_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("absoluteX"); // the fraction scaled onto 0..65535
    QTest::addColumn<int>("absoluteY");
    QTest::newRow("centre column, upper quarter") << "ABS:0.5,0.25" << 32767 << 16383;
    QTest::newRow("origin") << "ABS:0,0" << 0 << 0;
    QTest::newRow("far corner") << "ABS:1,1" << 65535 << 65535;
    QTest::newRow("beyond the screen is clamped") << "ABS:1.5,-2" << 65535 << 0;
    QTest::newRow("near the edges") << "ABS:0.1,0.9" << 6553 << 58981;
}

void TestE2eWifi::absoluteMove_placesPointerByPlatformMapping()
{
    QFETCH(QString, command);
    QFETCH(int, absoluteX);
    QFETCH(int, absoluteY);
    // How the platform maps its absolute range onto the primary screen.
    const QPoint expected(int(qint64(absoluteX) * 1920 / 65536),
                          int(qint64(absoluteY) * 1080 / 65536));
    pointer->warp({expected.x() == 300 ? 301 : 300, 300});
    QTRY_VERIFY(pointer->position() != expected);

    const auto client = runClient({command});
    QCOMPARE(client->exitCode(), 0);
    QTRY_COMPARE(pointer->position(), expected);
}

void TestE2eWifi::text_nonAscii_typedIntoFocusedWindow()
{
    X11EventRecorder recorder;
    QVERIFY(recorder.start());
    const QString text = QStringLiteral("Grüße, señor – 東京 € 😀 ok");
    const auto client = runClient({QStringLiteral("TEXT:") + text});
    QCOMPARE(client->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(recorder.text()), text, 15000);
}

void TestE2eWifi::drag_phoneKilled_buttonReleased_nextPhoneDragsAsUsual()
{
    ClientProcess phone(QStringLiteral(REMOTE_CLIENT_BINARY));
    QVERIFY(phone.start({"--stdin"}));
    QTRY_VERIFY_WITH_TIMEOUT(phone.hasLine("handshake: SERVER_READY"), 15000);
    phone.send(QStringLiteral("MOUSE:DOWN"));
    QTRY_COMPARE(pointer->buttonsDown(), 1u);

    // The phone vanishes mid-drag; the user's own mouse must not go on dragging.
    phone.killHard();
    QTRY_COMPARE_WITH_TIMEOUT(pointer->buttonsDown(), 0u, 1000);

    ClientProcess next(QStringLiteral(REMOTE_CLIENT_BINARY));
    QVERIFY(next.start({"--stdin"}));
    QTRY_VERIFY_WITH_TIMEOUT(next.hasLine("handshake: SERVER_READY"), 15000);
    next.send(QStringLiteral("MOUSE:DOWN"));
    QTRY_COMPARE(pointer->buttonsDown(), 1u);
    next.send(QStringLiteral("MOUSE:UP"));
    QTRY_COMPARE(pointer->buttonsDown(), 0u);
    next.closeInput();
    QVERIFY(next.waitForFinished(15000));
}

void TestE2eWifi::sigterm_clientReadsFarewellBeforeClose_data()
{
    QTest::addColumn<bool>("streaming");
    QTest::newRow("idle link") << false;
    QTest::newRow("while frames stream") << true;
}

void TestE2eWifi::sigterm_clientReadsFarewellBeforeClose()
{
    QFETCH(bool, streaming);
    ClientProcess client(QStringLiteral(REMOTE_CLIENT_BINARY));
    QStringList arguments{"--until-closed"};
    if (streaming)
        arguments << "--stream"
                  << "--profile"
                  << "0";
    QVERIFY(client.start(arguments));
    QTRY_VERIFY_WITH_TIMEOUT(client.hasLine("handshake: SERVER_READY"), 15000);
    if (streaming)
        QTRY_VERIFY_WITH_TIMEOUT(client.frames() > 0, 20000);

    QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    QVERIFY(client.waitForFinished(15000));
    QCOMPARE(client.exitCode(), 0);
    const auto farewell = client.indexOf("line: SERVER_DISCONNECT");
    const auto closed = client.indexOf("closed: the server closed the connection");
    QVERIFY2(farewell >= 0 && farewell < closed, qPrintable(client.transcript()));
    QCOMPARE(client.badFrames(), 0);
    QVERIFY2(client.errors().isEmpty(), qPrintable(client.errors().join('\n')));
}

void TestE2eWifi::badTraffic_thenLinesStillFramed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QRandomGenerator random(4711);
    QByteArray noise(512 * 1024, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QTest::newRow("random bytes") << noise;
    QTest::newRow("100 KB without a line feed") << QByteArray(100 * 1024, 'x');
    QTest::newRow("lines of NUL bytes") << QByteArray(64, '\0').append('\n').repeated(2000);
    QTest::newRow("invalid UTF-8") << QByteArray("\xC3\x28\xA0\xA1\xE2\x28\xA1\xF0\x28\x8C\xBC"
                                                 "TEXT:\xFF\xFE\n")
                                          .repeated(1000);
    QTest::newRow("all of it") << noise + QByteArray(100 * 1024, 'x') +
                                      QByteArray(64, '\0').append('\n').repeated(100);
}

void TestE2eWifi::badTraffic_thenLinesStillFramed()
{
    QFETCH(QByteArray, bytes);
    pointer->warp({800, 600});
    QTRY_COMPARE(pointer->position(), QPoint(800, 600));

    QTcpSocket hostile;
    hostile.connectToHost(QHostAddress::LocalHost, ServerProcess::tcpPort);
    QVERIFY(hostile.waitForConnected(10000));
    // A phone that has spoken, then garbles: its later lines are framed as ever.
    hostile.write("CLIENT_HELLO\n");
    hostile.write(bytes);
    // The line feed ends whatever was left of the garbage; the next line must come out whole.
    hostile.write("\nMOUSE:10,-4\n");
    while (hostile.bytesToWrite() > 0)
        QVERIFY(hostile.waitForBytesWritten(10000));
    QTRY_COMPARE_WITH_TIMEOUT(pointer->position(), QPoint(819, 592), 15000);
    hostile.disconnectFromHost();
    if (hostile.state() != QAbstractSocket::UnconnectedState)
        QVERIFY(hostile.waitForDisconnected(10000));

    // The server is still there for a well-behaved phone.
    QTRY_VERIFY_WITH_TIMEOUT(server->log().count("Client disconnected.") == 1, 10000);
    const auto client = runClient({"ABS:0.5,0.25"});
    QCOMPARE(client->exitCode(), 0);
    QVERIFY(client->hasLine("handshake: SERVER_READY"));
    QTRY_COMPARE(pointer->position(), QPoint(959, 269));
    QVERIFY(server->isRunning());
}

void TestE2eWifi::connectCloseCycles_thenNormalClientWorks()
{
    // A first client and its close, so that what a connection costs once is already paid.
    QCOMPARE(runClient({"MOUSE:1,1"})->exitCode(), 0);
    QTRY_VERIFY(server->log().contains("Client disconnected."));
    const qint64 before = ProcessStatus::residentKb(server->pid());

    constexpr int cycles = 1000;
    // In rounds that fit the listen backlog, each round handled before the next: a burst
    // beyond it only measures the kernel's SYN retries.
    constexpr int round = 25;
    // Refusals are logged once and then counted ("(N more in the last 1000 ms)").
    const auto handled = [this] {
        const QString log = QString::fromUtf8(server->log());
        qsizetype refused = log.count(QStringLiteral("Rejecting duplicate client connection"));
        static const QRegularExpression counted(
            QStringLiteral("Rejecting duplicate client connection from: \\S+ \\((\\d+) more"));
        for (auto it = counted.globalMatch(log); it.hasNext();)
            refused += it.next().captured(1).toLongLong() - 1;
        return refused + log.count(QStringLiteral("Client disconnected."));
    };
    const qsizetype handledBefore = handled();
    for (int i = 0; i < cycles; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, ServerProcess::tcpPort);
        QVERIFY2(socket.waitForConnected(10000), qPrintable(socket.errorString()));
        // Each is a phone that spoke; every other one leaves with a reset instead of a close,
        // half a line behind it.
        socket.write("CLIENT_HELLO\n");
        if (i % 2) {
            // Greeted first: a reset throws away what the server has not read yet.
            QVERIFY(socket.waitForReadyRead(10000));
            socket.write("MOUSE:1");
            socket.waitForBytesWritten(1000);
            socket.abort();
        } else {
            socket.disconnectFromHost();
            if (socket.state() != QAbstractSocket::UnconnectedState)
                socket.waitForDisconnected(10000);
        }
        if ((i + 1) % round == 0)
            QTRY_COMPARE_WITH_TIMEOUT(handled() - handledBefore, qsizetype(i + 1), 10000);
    }

    pointer->warp({800, 600});
    QTRY_COMPARE(pointer->position(), QPoint(800, 600));
    const auto client = runClient({"MOUSE:10,-4"});
    QCOMPARE(client->exitCode(), 0);
    QTRY_COMPARE(pointer->position(), QPoint(819, 592));
    const qint64 after = ProcessStatus::residentKb(server->pid());
    qInfo("server resident memory: %lld KiB before %d connections, %lld KiB after", before, cycles,
          after);
    if (residentMemoryIsMeaningful)
        QVERIFY2(after <= before + 4 * 1024, "memory grew with connections that are gone");
}

REMOTE_XVFB_TEST_MAIN(TestE2eWifi, 1920, 1080)
#include "tst_e2e_wifi.moc"
