// The browser's way in, in-process on loopback: what its page port answers to requests of every
// kind, and what its WebSocket lets through before and after pairing.

#include "BrowserServer.h"
#include "HttpRequestHead.h"
#include "LinkRecorder.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

namespace {

// Sends raw bytes over TLS and returns all the server says until it closes or goes quiet. The
// server runs in this thread: every wait runs the event loop.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!QTest::qWaitFor([&] { return socket.isEncrypted(); }, 5000))
        return "no TLS";
    socket.write(request);
    QByteArray reply;
    QElapsedTimer quiet;
    quiet.start();
    while (socket.state() == QAbstractSocket::ConnectedState && quiet.elapsed() < 1000) {
        QTest::qWait(20);
        if (socket.bytesAvailable() > 0) {
            reply += socket.readAll();
            quiet.restart();
        }
    }
    return reply + socket.readAll();
}

} // namespace

class TestBrowserServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestHead_parse_data();
    void requestHead_parse();
    void page_answers_data();
    void page_answers();
    void page_keepAlive_twoRequestsOneConnection();
    void link_pairsThenSpeaks_data();
    void link_pairsThenSpeaks();
    void newLink_dropsTheBrowserAndTheOldSecret();

private:
    QWebSocket *openLink();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<BrowserServer> server;
    std::unique_ptr<LinkRecorder> links;
    QString host;
};

void TestBrowserServer::init()
{
    dir = std::make_unique<QTemporaryDir>();
    server = std::make_unique<BrowserServer>(0, dir->path());
    links = std::make_unique<LinkRecorder>(server.get());
    links->greet = true;
    QVERIFY(server->startServer());
    host = QStringLiteral("127.0.0.1:%1").arg(server->serverPort());
}

void TestBrowserServer::cleanup()
{
    server.reset();
    links.reset();
    dir.reset();
}

void TestBrowserServer::requestHead_parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("target");
    using R = HttpRequestHead::Result;
    QTest::newRow("plain GET") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\n")
                               << int(R::Complete) << QByteArray("/");
    QTest::newRow("not yet ended")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << int(R::Incomplete) << QByteArray();
    QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << int(R::Invalid)
                              << QByteArray();
    QTest::newRow("bare LF inside")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n") << int(R::Invalid) << QByteArray();
    QTest::newRow("bare CR in a value")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\rX: b\r\n\r\n") << int(R::Invalid) << QByteArray();
    QTest::newRow("space before colon")
        << QByteArray("GET / HTTP/1.1\r\nHost : a\r\n\r\n") << int(R::Invalid) << QByteArray();
    QTest::newRow("two spaces in the line")
        << QByteArray("GET  / HTTP/1.1\r\n\r\n") << int(R::Invalid) << QByteArray();
    QTest::newRow("control byte in target")
        << QByteArray("GET /\x01 HTTP/1.1\r\n\r\n") << int(R::Invalid) << QByteArray();
    QTest::newRow("over the cap, unended")
        << QByteArray("GET /" + QByteArray(9000, 'a')) << int(R::Invalid) << QByteArray();
    QTest::newRow("over the cap, ended")
        << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n")
        << int(R::Invalid) << QByteArray();
    QByteArray many = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 70; ++i)
        many += "X" + QByteArray::number(i) + ": y\r\n";
    QTest::newRow("too many fields")
        << QByteArray(many + "\r\n") << int(R::Invalid) << QByteArray();
}

void TestBrowserServer::requestHead_parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(QByteArray, target);
    HttpRequestHead head;
    QCOMPARE(int(HttpRequestHead::parse(bytes, head)), result);
    if (result == int(HttpRequestHead::Result::Complete)) {
        QCOMPARE(head.target, target);
        QCOMPARE(head.size, bytes.size());
        QCOMPARE(head.field("host"), QByteArray("a"));
    }
}

void TestBrowserServer::page_answers_data()
{
    QTest::addColumn<QByteArray>("request"); // %HOST% stands for the server's own host
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("contains");
    QTest::newRow("the page") << QByteArray("GET / HTTP/1.1\r\nHost: %HOST%\r\n\r\n")
                              << QByteArray("200") << QByteArray("<script src=\"remote.js\"");
    QTest::newRow("its script") << QByteArray("GET /remote.js HTTP/1.1\r\nHost: %HOST%\r\n\r\n")
                                << QByteArray("200") << QByteArray("text/javascript");
    QTest::newRow("no such file") << QByteArray(
                                         "GET /../etc/passwd HTTP/1.1\r\nHost: %HOST%\r\n\r\n")
                                  << QByteArray("404") << QByteArray("Not found");
    QTest::newRow("another site's name")
        << QByteArray("GET / HTTP/1.1\r\nHost: attacker.example:8443\r\n\r\n") << QByteArray("421")
        << QByteArray();
    QTest::newRow("no host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("421")
                             << QByteArray();
    QTest::newRow("POST") << QByteArray("POST / HTTP/1.1\r\nHost: %HOST%\r\n\r\n")
                          << QByteArray("405") << QByteArray();
    QTest::newRow("a body") << QByteArray(
                                   "GET / HTTP/1.1\r\nHost: %HOST%\r\nContent-Length: 3\r\n\r\nabc")
                            << QByteArray("400") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01 hello\r\n\r\n") << QByteArray("400")
                             << QByteArray();
    QTest::newRow("link without upgrade")
        << QByteArray("GET /link HTTP/1.1\r\nHost: %HOST%\r\nOrigin: https://%HOST%\r\n\r\n")
        << QByteArray("403") << QByteArray();
    QTest::newRow("link from elsewhere")
        << QByteArray("GET /link HTTP/1.1\r\nHost: %HOST%\r\nUpgrade: websocket\r\nConnection: "
                      "Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                      "dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://evil.example\r\n\r\n")
        << QByteArray("403") << QByteArray();
    QTest::newRow("link, own origin")
        << QByteArray("GET /link HTTP/1.1\r\nHost: %HOST%\r\nUpgrade: websocket\r\nConnection: "
                      "Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                      "dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://%HOST%\r\n\r\n")
        << QByteArray("101") << QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

void TestBrowserServer::page_answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, contains);
    const QByteArray reply =
        exchange(server->serverPort(), request.replace("%HOST%", host.toUtf8()));
    QVERIFY2(reply.startsWith("HTTP/1.1 " + status), reply.left(200).constData());
    QVERIFY2(reply.contains(contains), reply.left(400).constData());
    if (status == "200") {
        QVERIFY(reply.contains("Content-Security-Policy: default-src 'none'"));
        QVERIFY(reply.contains("X-Content-Type-Options: nosniff"));
    }
}

void TestBrowserServer::page_keepAlive_twoRequestsOneConnection()
{
    const QByteArray one = "GET /remote.css HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\n\r\n";
    const QByteArray reply = exchange(server->serverPort(), one + one);
    QCOMPARE(reply.count("HTTP/1.1 200 OK"), 2);
}

QWebSocket *TestBrowserServer::openLink()
{
    auto *socket =
        new QWebSocket(QStringLiteral("https://") + host, QWebSocketProtocol::VersionLatest, this);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(tls);
    socket->open(QUrl(QStringLiteral("wss://%1/link").arg(host)));
    QSignalSpy connected(socket, &QWebSocket::connected);
    if (!connected.wait(5000)) {
        delete socket;
        return nullptr;
    }
    return socket;
}

void TestBrowserServer::link_pairsThenSpeaks_data()
{
    QTest::addColumn<QStringList>("messages"); // "%SECRET%" stands for the secret
    QTest::addColumn<int>("closeCode");        // 0: stays open
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("paired, then commands")
        << QStringList{"%SECRET%", "CLIENT_HELLO", "MOUSE:1,2\nBTN:LEFT"} << 0
        << QStringList{"MOUSE:1,2", "BTN:LEFT"};
    QTest::newRow("wrong secret") << QStringList{"not-the-secret", "CLIENT_HELLO"} << 4001
                                  << QStringList{};
    QTest::newRow("no secret, a command") << QStringList{"CLIENT_HELLO"} << 4001 << QStringList{};
    QTest::newRow("secret with a suffix")
        << QStringList{"%SECRET%x", "CLIENT_HELLO"} << 4001 << QStringList{};
    QTest::newRow("paired, then not a command")
        << QStringList{"%SECRET%", "GET / HTTP/1.1"} << 4003 << QStringList{};
}

void TestBrowserServer::link_pairsThenSpeaks()
{
    QFETCH(QStringList, messages);
    QFETCH(int, closeCode);
    QFETCH(QStringList, lines);
    std::unique_ptr<QWebSocket> socket(openLink());
    QVERIFY(socket);
    QSignalSpy closed(socket.get(), &QWebSocket::disconnected);
    QStringList received;
    connect(socket.get(), &QWebSocket::textMessageReceived, this,
            [&](const QString &text) { received << text; });
    QFile secretFile(dir->filePath(QStringLiteral("pairing-secret")));
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    const QString secret = QString::fromLatin1(secretFile.readAll().trimmed());
    for (QString message : messages)
        socket->sendTextMessage(message.replace(QStringLiteral("%SECRET%"), secret));
    if (closeCode == 0) {
        QTRY_COMPARE(links->lines, lines);
        QTRY_COMPARE(received, QStringList{"SERVER_READY"});
        QCOMPARE(server->currentLink()->kind(), PhoneLink::Kind::Browser);
        return;
    }
    QVERIFY(closed.wait(5000));
    QCOMPARE(int(socket->closeCode()), closeCode);
    QCOMPARE(links->opened, 0);
    QVERIFY(received.isEmpty());
}

void TestBrowserServer::newLink_dropsTheBrowserAndTheOldSecret()
{
    std::unique_ptr<QWebSocket> socket(openLink());
    QVERIFY(socket);
    QFile secretFile(dir->filePath(QStringLiteral("pairing-secret")));
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    const QString old = QString::fromLatin1(secretFile.readAll().trimmed());
    socket->sendTextMessage(old);
    socket->sendTextMessage(QStringLiteral("CLIENT_HELLO"));
    QTRY_COMPARE(links->opened, 1);

    QSignalSpy closed(socket.get(), &QWebSocket::disconnected);
    QVERIFY(server->renewPairing());
    QVERIFY(closed.wait(5000));
    secretFile.close();
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    const QString renewed = QString::fromLatin1(secretFile.readAll().trimmed());
    QVERIFY(renewed != old);

    std::unique_ptr<QWebSocket> again(openLink());
    QVERIFY(again);
    QSignalSpy refused(again.get(), &QWebSocket::disconnected);
    again->sendTextMessage(old);
    QVERIFY(refused.wait(5000));
    QCOMPARE(int(again->closeCode()), 4001);

    // The new secret, kept for the next start, is the one that gets in now.
    std::unique_ptr<QWebSocket> paired(openLink());
    QVERIFY(paired);
    paired->sendTextMessage(renewed);
    paired->sendTextMessage(QStringLiteral("CLIENT_HELLO"));
    QTRY_COMPARE(links->opened, 2);
}

QTEST_MAIN(TestBrowserServer)
#include "tst_browserserver.moc"
