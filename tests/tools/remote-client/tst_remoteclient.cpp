// The built remote-client run as a phone against a real WifiServer in this process.

#include "FixedFrameSource.h"
#include "LinkRecorder.h"
#include "ScreenFrame.h"
#include "WifiServer.h"
#include "WifiTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QHostInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cstdio>

// A small real JPEG, as the screen pipeline would send it.
QByteArray smallJpeg()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return jpeg;
}

FrameSourceFactory framesOf(const QByteArray &jpeg)
{
    return [jpeg] { return std::make_unique<FixedFrameSource>(jpeg); };
}

class TestRemoteClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void help_describesEverything();
    void discovery_givenAddress_printsReply();
    void discovery_noAnswer_exitCode3();
    void discovery_thenConnects_toAnnouncedPort();
    void commands_afterHandshake_inOrder();
    void stdin_linesSentAsTheyCome();
    void frames_countedDecodedAndSaved();
    void refusedAsSecondClient_exitCode2();
    void serverStops_clientReadsFarewellBeforeClose();
    void readDelay_serverSkipsTicksThenFramesFlow();

private:
    struct Run
    {
        int exitCode = -1;
        QStringList lines;
    };
    Run runClient(const QStringList &arguments, const QByteArray &input = {},
                  const std::function<void(QProcess &)> &whileRunning = {});

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<WifiServer> server;
    std::unique_ptr<LinkRecorder> links;
    QStringList received;
};

void TestRemoteClient::init()
{
    log = std::make_unique<LogCapture>();
    server = std::make_unique<WifiServer>(0, nullptr, 0);
    QVERIFY(server->startServer());
    QVERIFY(server->discoveryPort() != 0);
    received.clear();
    // What the command dispatcher does with the stream lines, so frames can be asked for.
    links = std::make_unique<LinkRecorder>(server.get());
    links->greet = true;
    links->onLine = [this](PhoneLink *, const QString &line) {
        received.append(line);
        if (line == QLatin1String("STREAM:START"))
            server->setStreamingEnabled(true);
        else if (line.startsWith(QLatin1String("SCREEN:")))
            server->configureStream(line.mid(7).toInt());
    };
}

void TestRemoteClient::cleanup()
{
    server.reset();
    links.reset();
    log.reset();
}

TestRemoteClient::Run
TestRemoteClient::runClient(const QStringList &arguments, const QByteArray &input,
                            const std::function<void(QProcess &)> &whileRunning)
{
    QProcess process;
    process.setProgram(QStringLiteral(REMOTE_CLIENT_PATH));
    process.setArguments(arguments);
    // In sanitizer builds: LeakSanitizer in this toolchain crashes at exit on the thread-local
    // storage of the dynamically loaded JPEG plug-in unless it leaves __tls_get_addr alone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + ':') +
                           QStringLiteral("intercept_tls_get_addr=0"));
    process.setProcessEnvironment(environment);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start();
    if (!process.waitForStarted(5000))
        return {};
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (whileRunning)
        whileRunning(process);
    // The server runs on this thread's event loop, which wait() keeps turning.
    if (finished.isEmpty() && !finished.wait(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    Run run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The tool's own complaints, if any, belong in the test log.
    const QByteArray errors = process.readAllStandardError();
    if (!errors.isEmpty())
        std::fprintf(stderr, "remote-client stderr:\n%s\n", errors.constData());
    return run;
}

void TestRemoteClient::help_describesEverything()
{
    const Run run = runClient({"--help"});
    QCOMPARE(run.exitCode, 0);
    const QString help = run.lines.join('\n');
    for (const char *word :
         {"DISCOVER_REMOTE_SERVER", "SERVER_ACK", "--discover-address", "--discovery-port",
          "--host", "--port", "CLIENT_HELLO", "SERVER_READY", "--stdin", "--delay",
          "IMG:", "--save-frames", "--frames", "--duration", "--read-delay", "frames/s", "bytes/s"})
        QVERIFY2(help.contains(QLatin1String(word)), word);
}

void TestRemoteClient::discovery_givenAddress_printsReply()
{
    const Run run = runClient({"--discover-address", "127.0.0.1", "--discovery-port",
                               QString::number(server->discoveryPort())});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.lines.contains(QStringLiteral("discovered: 127.0.0.1 SERVER_ACK:%1:%2")
                                   .arg(QHostInfo::localHostName())
                                   .arg(server->serverPort())));
}

void TestRemoteClient::discovery_noAnswer_exitCode3()
{
    QUdpSocket silent;
    QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
    const Run run = runClient({"--discover-address", "127.0.0.1", "--discovery-port",
                               QString::number(silent.localPort()), "--discover-timeout", "300"});
    QCOMPARE(run.exitCode, 3);
    QVERIFY(run.lines.contains("discovery: no server answered"));
}

void TestRemoteClient::discovery_thenConnects_toAnnouncedPort()
{
    const Run run = runClient({"--discover-address", "127.0.0.1", "--discovery-port",
                               QString::number(server->discoveryPort()), "PING"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(
        run.lines.contains(QStringLiteral("connected: 127.0.0.1:%1").arg(server->serverPort())));
    QCOMPARE(received, QStringList{"PING"});
}

void TestRemoteClient::commands_afterHandshake_inOrder()
{
    const Run run = runClient({"--port", QString::number(server->serverPort()), "MOUSE:10,-4",
                               "TEXT:héllo wörld", "KEY:ENTER", "--delay", "20"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(received,
             (QStringList{"MOUSE:10,-4", QStringLiteral("TEXT:héllo wörld"), "KEY:ENTER"}));
    const auto hello = run.lines.indexOf("sent: CLIENT_HELLO");
    const auto ready = run.lines.indexOf("handshake: SERVER_READY");
    const auto first = run.lines.indexOf("sent: MOUSE:10,-4");
    QVERIFY(hello >= 0 && hello < ready && ready < first);
    QVERIFY(run.lines.contains("line: SERVER_READY"));
    QCOMPARE(links->greeted, 1);
}

void TestRemoteClient::stdin_linesSentAsTheyCome()
{
    const Run run = runClient({"--port", QString::number(server->serverPort()), "--stdin", "FIRST"},
                              "MOUSE:1,1\n\nBTN:LEFT\n");
    QCOMPARE(run.exitCode, 0);
    // The blank line is sent too; the server drops it.
    QCOMPARE(received, (QStringList{"FIRST", "MOUSE:1,1", "BTN:LEFT"}));
}

void TestRemoteClient::frames_countedDecodedAndSaved()
{
    const QByteArray jpeg = smallJpeg();
    server->setFrameSourceFactory(framesOf(jpeg));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Not reading for a while lets many frames arrive together: still three are taken.
    const Run run =
        runClient({"--port", QString::number(server->serverPort()), "--profile", "0", "--stream",
                   "--read-delay", "500", "--frames", "3", "--save-frames", dir.path()});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(received, (QStringList{"SCREEN:0", "STREAM:START"}));
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(run.lines.contains(
            QStringLiteral("frame %1: %2 bytes, 64x48").arg(i).arg(jpeg.size())));
        QFile saved(
            QDir(dir.path()).filePath(QStringLiteral("frame-%1.jpg").arg(i, 6, 10, QChar('0'))));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), jpeg);
    }
    QVERIFY(run.lines.filter(QRegularExpression("^frame 4: ")).isEmpty());
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("frame-000004.jpg"))));
    QVERIFY(!run.lines.filter(QRegularExpression("^stats: 3 frames, ")).isEmpty());
}

void TestRemoteClient::refusedAsSecondClient_exitCode2()
{
    QSignalSpy connected(server.get(), &WifiServer::linkOpened);
    auto phone = connectClient(server->serverPort());
    QVERIFY(phone);
    phone->write("CLIENT_HELLO\n");
    QVERIFY(connected.wait(5000));

    const Run run = runClient({"--port", QString::number(server->serverPort()), "PING"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.lines.contains("handshake: no SERVER_READY before the close"));
    QVERIFY(received.isEmpty());
}

void TestRemoteClient::serverStops_clientReadsFarewellBeforeClose()
{
    QSignalSpy connected(server.get(), &WifiServer::linkOpened);
    const Run run = runClient({"--port", QString::number(server->serverPort()), "--until-closed"},
                              {}, [&](QProcess &) {
                                  QVERIFY(connected.wait(10000));
                                  QTRY_COMPARE(links->greeted, 1);
                                  server->stopServer();
                              });
    QCOMPARE(run.exitCode, 0);
    const auto farewell = run.lines.indexOf("line: SERVER_DISCONNECT");
    const auto closed = run.lines.indexOf("closed: the server closed the connection");
    QVERIFY(farewell >= 0 && farewell < closed);
}

void TestRemoteClient::readDelay_serverSkipsTicksThenFramesFlow()
{
    // Frames large enough to fill the kernel buffers and the server's backlog while the client
    // is not reading.
    server->setFrameSourceFactory(framesOf(smallJpeg() + QByteArray(512 * 1024, '\0')));
    const Run run = runClient({"--port", QString::number(server->serverPort()), "--stream",
                               "--read-delay", "1500", "--frames", "40"},
                              {}, [&](QProcess &) {
                                  QSignalSpy connected(server.get(), &WifiServer::linkOpened);
                                  QVERIFY(connected.wait(10000));
                                  auto *link = qobject_cast<WifiPhoneLink *>(server->currentLink());
                                  QVERIFY(link);
                                  // Frames wait for the phone: its link holds a frame's bytes
                                  // unsent.
                                  QTRY_VERIFY_WITH_TIMEOUT(link->unsentBytes() > 256 * 1024, 10000);
                              });
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.lines.contains("reading: paused for 1500 ms"));
    QVERIFY(run.lines.contains("reading: resumed"));
    QVERIFY(!run.lines.filter(QRegularExpression("^stats: 40 frames, ")).isEmpty());
}

QTEST_GUILESS_MAIN(TestRemoteClient)
#include "tst_remoteclient.moc"
