// The browser's way in, in-process on loopback: what its page port answers to requests of every
// kind, and what its WebSocket lets through before and after pairing.

#include "BrowserPhoneLink.h"
#include "BrowserServer.h"
#include "HttpRequestHead.h"
#include "LinkRecorder.h"
#include "LinkRecords.h"
#include "StreamingLink.h"

#include <QElapsedTimer>
#include <QFile>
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
    // The certificate is not verified, so the exchange works with whatever one the server under
    // test presents.
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // On a failed handshake the text returned cannot begin with "HTTP/1.1", so a status check on
    // it fails and shows this reason.
    if (!QTest::qWaitFor([&] { return socket.isEncrypted(); }, 5000))
        return "no TLS";
    socket.write(request);
    QByteArray reply;
    QElapsedTimer quiet;
    quiet.start();
    // A connection kept alive does not close by itself, so a second without new bytes also ends
    // the reply. Each arrival restarts that second, and an answer in several pieces is still
    // gathered whole.
    while (socket.state() == QAbstractSocket::ConnectedState && quiet.elapsed() < 1000) {
        QTest::qWait(20);
        if (socket.bytesAvailable() > 0) {
            reply += socket.readAll();
            quiet.restart();
        }
    }
    // Bytes that came in together with the close end the loop unread and are picked up here.
    return reply + socket.readAll();
}

// The page's link by HTTPS requests, spoken by hand: one connection holds the request down and
// reads its records, another carries the requests up.
class HttpsLinkClient
{
public:
    HttpsLinkClient(quint16 port, QByteArray host) : m_port(port), m_host(std::move(host)) {}

    bool open(const QByteArray &secret)
    {
        if (!connectTo(down))
            return false;
        down.write("POST /link/down HTTP/1.1\r\nHost: " + m_host + "\r\nOrigin: https://" + m_host +
                   "\r\nSec-Fetch-Site: same-origin\r\nContent-Length: " +
                   QByteArray::number(secret.size()) + "\r\n\r\n" + secret);
        return QTest::qWaitFor([this] { return read(), !records.empty() || closed(); }, 5000) &&
               status.startsWith("HTTP/1.1 200");
    }
    // The session's name from the first record, if it was one.
    QByteArray session() const
    {
        return !records.empty() && records.front().type == LinkRecords::Type::Session
                   ? records.front().payload
                   : QByteArray();
    }
    // Sends one request up and returns its status line.
    QByteArray post(const QByteArray &body)
    {
        if (up.state() != QAbstractSocket::ConnectedState && !connectTo(up))
            return "no TLS";
        up.write("POST /link/up HTTP/1.1\r\nHost: " + m_host + "\r\nOrigin: https://" + m_host +
                 "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray reply;
        const bool answered = QTest::qWaitFor(
            [&] {
                reply += up.readAll();
                return reply.contains("\r\n\r\n") || up.state() != QAbstractSocket::ConnectedState;
            },
            5000);
        if (!answered)
            return "no answer";
        return reply.left(reply.indexOf("\r\n"));
    }
    void read()
    {
        m_bytes += down.readAll();
        if (status.isEmpty()) {
            const qsizetype end = m_bytes.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            status = m_bytes.left(m_bytes.indexOf("\r\n"));
            m_bytes.remove(0, end + 4);
        }
        for (LinkRecords::Record &r : m_reader.feed(std::exchange(m_bytes, {})))
            records.push_back(std::move(r));
    }
    bool closed() const { return down.state() == QAbstractSocket::UnconnectedState; }
    // The close code of the stream's close record, once it has come; 0 before.
    quint16 closeCode()
    {
        read();
        for (const LinkRecords::Record &r : records) {
            if (r.type == LinkRecords::Type::Close)
                return LinkRecords::closeCode(r.payload);
        }
        return 0;
    }
    QStringList texts()
    {
        read();
        QStringList lines;
        for (const LinkRecords::Record &r : records) {
            if (r.type == LinkRecords::Type::Text)
                lines << QString::fromUtf8(r.payload);
        }
        return lines;
    }

    QSslSocket down;
    QSslSocket up;
    QByteArray status;
    std::vector<LinkRecords::Record> records;

private:
    bool connectTo(QSslSocket &socket)
    {
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
        return QTest::qWaitFor([&] { return socket.isEncrypted(); }, 5000);
    }

    quint16 m_port;
    QByteArray m_host;
    QByteArray m_bytes;
    LinkRecords::Reader m_reader;
};
// A masked text frame, as a client must send it.
QByteArray clientTextFrame(const QByteArray &text)
{
    QByteArray frame;
    frame.append(char(0x81));
    frame.append(char(0x80 | text.size()));
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < text.size(); ++i)
        frame.append(char(text[i] ^ mask[i % 4]));
    return frame;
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
    void httpsLink_pairsThenSpeaks_data();
    void httpsLink_pairsThenSpeaks();
    void httpsLink_framesAndLinesComeDown();
    void link_endsSayingWhy_data();
    void link_endsSayingWhy();
    void httpsLink_endsWithItsConnection_thenItsSessionIsGone();
    void httpsLinks_boundedPerAddress_oldestGoes();
    void link_binaryBeforeTheSecret_closed();
    void link_silent_closedAtTheSecretsDeadline();
    void quietLink_pinged_endedOnlyWhenNothingAnswers_data();
    void quietLink_pinged_endedOnlyWhenNothingAnswers();
    void link_videoLines_keptByTheLink_data();
    void link_videoLines_keptByTheLink();

private:
    QWebSocket *openLink();
    QByteArray secret() const;

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<BrowserServer> server;
    std::unique_ptr<LinkRecorder> links;
    QString host;
};

void TestBrowserServer::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // Port 0 lets the system choose a free port, so runs side by side do not collide. The real
    // number is known only once the server listens, which is why host is put together after
    // startServer().
    server = std::make_unique<BrowserServer>(0, dir->path());
    links = std::make_unique<LinkRecorder>(server.get());
    links->greet = true;
    QVERIFY(server->startServer());
    host = QStringLiteral("127.0.0.1:%1").arg(server->serverPort());
}

void TestBrowserServer::cleanup()
{
    // The server goes before the directory, since it was given that path and its pairing secret
    // lies there as a file.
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
    // Only the blank line is lacking, so further bytes could still complete this head. That is
    // what sets Incomplete apart from Invalid, which no further bytes can mend.
    QTest::newRow("not yet ended")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << int(R::Incomplete) << QByteArray();
    QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << int(R::Invalid)
                              << QByteArray();
    // The head as a whole ends properly here, so looking for the closing blank line is not enough:
    // the bytes inside must be checked too, or "a\nX: b" could pass as one value or as two fields.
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
    // These 9005 bytes hold no line end. Incomplete would be the wrong answer, as a reader would
    // then go on collecting a head that has no limit.
    QTest::newRow("over the cap, unended")
        << QByteArray("GET /" + QByteArray(9000, 'a')) << int(R::Invalid) << QByteArray();
    // A proper ending does not excuse the length: the cap holds for finished heads as well.
    QTest::newRow("over the cap, ended")
        << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n")
        << int(R::Invalid) << QByteArray();
    // The 70 short fields come to 568 bytes in all, far less than the 9000 of the rows above, so
    // this row is about the number of fields and not the length.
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
        // The size takes in the closing blank line: 16 + 9 + 2 = 27 bytes for the plain GET. A new
        // Complete row must therefore have nothing after its head.
        QCOMPARE(head.size, bytes.size());
        // Asked for in lower case though sent as "Host", so the lookup must ignore case. A new
        // Complete row needs the field "Host: a" as well, or it fails here.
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
    QTest::newRow("link, own origin but a same-site fetch")
        << QByteArray("GET /link HTTP/1.1\r\nHost: %HOST%\r\nUpgrade: websocket\r\nConnection: "
                      "Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                      "dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://%HOST%\r\n"
                      "Sec-Fetch-Site: same-site\r\n\r\n")
        << QByteArray("403") << QByteArray();
    QTest::newRow("link, own origin, said twice")
        << QByteArray("GET /link HTTP/1.1\r\nHost: %HOST%\r\nUpgrade: websocket\r\nConnection: "
                      "Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                      "dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://%HOST%\r\n"
                      "Sec-Fetch-Site: same-origin\r\n\r\n")
        << QByteArray("101") << QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    QTest::newRow("link, own origin")
        << QByteArray("GET /link HTTP/1.1\r\nHost: %HOST%\r\nUpgrade: websocket\r\nConnection: "
                      "Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                      "dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://%HOST%\r\n\r\n")
        << QByteArray("101") << QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    QTest::newRow("link by requests, another site's page")
        << QByteArray("POST /link/down HTTP/1.1\r\nHost: %HOST%\r\nOrigin: https://evil.example\r\n"
                      "Content-Length: 3\r\n\r\nabc")
        << QByteArray("403") << QByteArray();
    QTest::newRow("link by requests, a cross-site fetch")
        << QByteArray("POST /link/up HTTP/1.1\r\nHost: %HOST%\r\nOrigin: https://%HOST%\r\n"
                      "Sec-Fetch-Site: cross-site\r\nContent-Length: 3\r\n\r\nabc")
        << QByteArray("403") << QByteArray();
    QTest::newRow("link by requests, a body over its bound")
        << QByteArray("POST /link/down HTTP/1.1\r\nHost: %HOST%\r\nOrigin: https://%HOST%\r\n"
                      "Content-Length: 100000\r\n\r\n")
        << QByteArray("413") << QByteArray();
    QTest::newRow("link by requests, GET") << QByteArray("GET /link/down HTTP/1.1\r\nHost: "
                                                         "%HOST%\r\nOrigin: https://%HOST%\r\n\r\n")
                                           << QByteArray("405") << QByteArray();
    QTest::newRow("link by requests, no such session")
        << QByteArray("POST /link/up HTTP/1.1\r\nHost: %HOST%\r\nOrigin: https://%HOST%\r\n"
                      "Content-Length: 21\r\n\r\nAAAAAAAA\nCLIENT_HELLO")
        << QByteArray("404") << QByteArray("No such link");
}

void TestBrowserServer::page_answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, contains);
    // The replacement covers every %HOST% in the request, so Host and Origin get the same address
    // and port.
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
    // Both requests go out in one write, so the second may already lie behind the first when that
    // is parsed. The server must keep those bytes and answer them too.
    const QByteArray one = "GET /remote.css HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\n\r\n";
    const QByteArray reply = exchange(server->serverPort(), one + one);
    QCOMPARE(reply.count("HTTP/1.1 200 OK"), 2);
}

// Gives a link that is connected but not yet paired, or null when the handshake fails. Callers put
// it in a unique_ptr; its parent does not get in the way, as a QObject deleted early leaves its
// parent's list.
QWebSocket *TestBrowserServer::openLink()
{
    // The first argument is the Origin sent with the handshake. It must be the server's own
    // address, or /link answers 403.
    auto *socket =
        new QWebSocket(QStringLiteral("https://") + host, QWebSocketProtocol::VersionLatest, this);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(tls);
    socket->open(QUrl(QStringLiteral("wss://%1/link").arg(host)));
    // Watching after open() misses nothing: the connection makes progress only in the event loop,
    // which first runs in wait().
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
    // One message may carry several commands, split at the newline into two lines here.
    // CLIENT_HELLO is not among the lines expected; its effect shows in the SERVER_READY that
    // comes back.
    QTest::newRow("paired, then commands")
        << QStringList{"%SECRET%", "CLIENT_HELLO", "MOUSE:1,2\nBTN:LEFT"} << 0
        << QStringList{"MOUSE:1,2", "BTN:LEFT"};
    QTest::newRow("wrong secret") << QStringList{"not-the-secret", "CLIENT_HELLO"} << 4001
                                  << QStringList{};
    QTest::newRow("no secret, a command") << QStringList{"CLIENT_HELLO"} << 4001 << QStringList{};
    // The secret must match as a whole, so beginning with it is not enough.
    QTest::newRow("secret with a suffix")
        << QStringList{"%SECRET%x", "CLIENT_HELLO"} << 4001 << QStringList{};
    // The secret is right here, so the code is 4003 and not 4001. The link still must not count as
    // opened, which takes more than pairing.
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
    // The messages are sent without waiting for an answer, so a CLIENT_HELLO after a wrong secret
    // is already on its way when the server refuses. It must not get through either.
    for (QString message : messages)
        socket->sendTextMessage(message.replace(QStringLiteral("%SECRET%"), secret));
    if (closeCode == 0) {
        QTRY_COMPARE(links->lines, lines);
        QTRY_COMPARE(received, QStringList{"SERVER_READY"});
        QCOMPARE(server->currentLink()->kind(), PhoneLink::Kind::Browser);
        return;
    }
    // The event loop has not run since the messages were sent, so the close cannot have come
    // before this wait.
    QVERIFY(closed.wait(5000));
    QCOMPARE(int(socket->closeCode()), closeCode);
    QCOMPARE(links->opened, 0);
    QVERIFY(received.isEmpty());
}

void TestBrowserServer::quietLink_pinged_endedOnlyWhenNothingAnswers_data()
{
    QTest::addColumn<bool>("answersPings");
    QTest::newRow("a browser, which answers pings by itself") << true;
    QTest::newRow("a peer that answers nothing") << false;
}

void TestBrowserServer::quietLink_pinged_endedOnlyWhenNothingAnswers()
{
    QFETCH(bool, answersPings);
    constexpr int silenceLimitMs = 1000;
    server->setLifeCheck(100, silenceLimitMs);
    QFile secretFile(dir->filePath(QStringLiteral("pairing-secret")));
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    const QByteArray secret = secretFile.readAll().trimmed();

    std::unique_ptr<QWebSocket> browser;
    QSslSocket raw;
    int pings = 0;
    if (answersPings) {
        browser.reset(openLink());
        QVERIFY(browser);
        browser->sendTextMessage(QString::fromLatin1(secret));
        browser->sendTextMessage(QStringLiteral("CLIENT_HELLO"));
    } else {
        raw.setPeerVerifyMode(QSslSocket::VerifyNone);
        raw.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server->serverPort());
        QVERIFY(QTest::qWaitFor([&] { return raw.isEncrypted(); }, 5000));
        raw.write("GET /link HTTP/1.1\r\nHost: " + host.toLatin1() +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Origin: https://" +
                  host.toLatin1() + "\r\n\r\n");
        QByteArray reply;
        QVERIFY(QTest::qWaitFor(
            [&] {
                reply += raw.readAll();
                return reply.contains("\r\n\r\n");
            },
            5000));
        QVERIFY2(reply.startsWith("HTTP/1.1 101"), reply.constData());
        raw.write(clientTextFrame(secret) + clientTextFrame("CLIENT_HELLO"));
        // Ping frames from the server: opcode 0x9, unmasked.
        connect(&raw, &QSslSocket::readyRead, this,
                [&] { pings += int(raw.readAll().count(char(0x89))); });
    }
    QTRY_COMPARE(links->opened, 1);
    QElapsedTimer quiet;
    quiet.start();
    if (answersPings) {
        // Nothing is sent for several times the limit: the pings' answers keep it.
        QTest::qWait(3 * silenceLimitMs);
        QCOMPARE(links->closed, 0);
        QVERIFY(browser->state() == QAbstractSocket::ConnectedState);
        return;
    }
    QTRY_COMPARE(links->closed, 1);
    QVERIFY(quiet.elapsed() >= silenceLimitMs - 150);
    QVERIFY(pings > 0);
    QVERIFY(server->currentLink() == nullptr);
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
    // The page tells a new link from a refusal: it asks for the new code.
    QCOMPARE(int(socket->closeCode()), 4010);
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

QByteArray TestBrowserServer::secret() const
{
    QFile secretFile(dir->filePath(QStringLiteral("pairing-secret")));
    return secretFile.open(QIODevice::ReadOnly) ? secretFile.readAll().trimmed() : QByteArray();
}

void TestBrowserServer::httpsLink_pairsThenSpeaks_data()
{
    QTest::addColumn<QByteArray>("offered"); // "%SECRET%" stands for the secret
    QTest::addColumn<QByteArray>("upload");  // after the session's name
    QTest::addColumn<int>("closeCode");      // 0: stays open
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("paired, then commands")
        << QByteArray("%SECRET%") << QByteArray("CLIENT_HELLO\nMOUSE:1,2\nTEXT:h\xc3\xa9") << 0
        << QStringList{"MOUSE:1,2", QStringLiteral("TEXT:hé")};
    QTest::newRow("wrong secret") << QByteArray("not-the-secret") << QByteArray() << 4001
                                  << QStringList{};
    QTest::newRow("secret with a suffix")
        << QByteArray("%SECRET%x") << QByteArray() << 4001 << QStringList{};
    QTest::newRow("no secret") << QByteArray() << QByteArray() << 4001 << QStringList{};
    QTest::newRow("paired, then not a command")
        << QByteArray("%SECRET%") << QByteArray("GET / HTTP/1.1") << 4003 << QStringList{};
}

void TestBrowserServer::httpsLink_pairsThenSpeaks()
{
    QFETCH(QByteArray, offered);
    QFETCH(QByteArray, upload);
    QFETCH(int, closeCode);
    QFETCH(QStringList, lines);
    HttpsLinkClient client(server->serverPort(), host.toUtf8());
    QVERIFY(client.open(offered.replace("%SECRET%", secret())));
    if (closeCode == 4001) {
        QTRY_COMPARE(int(client.closeCode()), closeCode);
        QTRY_VERIFY(client.closed());
        QVERIFY(client.session().isEmpty());
        QCOMPARE(links->opened, 0);
        return;
    }
    const QByteArray session = client.session();
    QCOMPARE(session.size(), 22); // 128 bits
    QCOMPARE(client.post(session + '\n' + upload), QByteArray("HTTP/1.1 200 OK"));
    if (closeCode) {
        QTRY_COMPARE(int(client.closeCode()), closeCode);
        QTRY_VERIFY(client.closed());
        QCOMPARE(links->opened, 0);
        return;
    }
    QTRY_COMPARE(links->lines, lines);
    QTRY_COMPARE(client.texts(), QStringList{"SERVER_READY"});
    QCOMPARE(server->currentLink()->kind(), PhoneLink::Kind::Browser);
    // An empty request says the page is still there, and nothing else.
    QCOMPARE(client.post(session), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(client.post(session + "\nBTN:LEFT"), QByteArray("HTTP/1.1 200 OK"));
    QTRY_COMPARE(links->lines, lines + QStringList{"BTN:LEFT"});
}

void TestBrowserServer::httpsLink_framesAndLinesComeDown()
{
    HttpsLinkClient client(server->serverPort(), host.toUtf8());
    QVERIFY(client.open(secret()));
    QCOMPARE(client.post(client.session() + "\nCLIENT_HELLO"), QByteArray("HTTP/1.1 200 OK"));
    QTRY_COMPARE(links->opened, 1);
    auto *link = qobject_cast<StreamingLink *>(server->currentLink());
    QVERIFY(link);
    const QByteArray jpeg = QByteArray("\xff\xd8", 2) + QByteArray(50000, 'j') + "\xff\xd9";
    link->writeFrame(QByteArray("IMG:") + QByteArray(4, '\0') + jpeg);
    link->sendLine("SERVER_DISCONNECT\n");
    QTRY_COMPARE(client.texts(), (QStringList{"SERVER_READY", "SERVER_DISCONNECT"}));
    QTRY_VERIFY(std::any_of(client.records.begin(), client.records.end(), [&](const auto &r) {
        return r.type == LinkRecords::Type::Frame && r.payload == jpeg;
    }));
}

void TestBrowserServer::link_endsSayingWhy_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("closeCode");
    for (const bool https : {false, true}) {
        const char *name = https ? "HTTPS" : "WebSocket";
        QTest::addRow("%s, new link", name) << https << QStringLiteral("renewed") << 4010;
        QTest::addRow("%s, another phone holds the place", name)
            << https << QStringLiteral("place taken") << 4009;
        QTest::addRow("%s, let go", name) << https << QStringLiteral("closed") << 4003;
        QTest::addRow("%s, switched off", name) << https << QStringLiteral("switched off") << 1001;
    }
}

void TestBrowserServer::link_endsSayingWhy()
{
    QFETCH(bool, https);
    QFETCH(QString, ending);
    QFETCH(int, closeCode);
    const bool placeTaken = ending == QLatin1String("place taken");
    // Another browser holds the place, the other way.
    HttpsLinkClient first(server->serverPort(), host.toUtf8());
    std::unique_ptr<QWebSocket> firstSocket;
    if (placeTaken && https) {
        firstSocket.reset(openLink());
        QVERIFY(firstSocket);
        firstSocket->sendTextMessage(QString::fromLatin1(secret()));
        firstSocket->sendTextMessage(QStringLiteral("CLIENT_HELLO"));
    } else if (placeTaken) {
        QVERIFY(first.open(secret()));
        first.post(first.session() + "\nCLIENT_HELLO");
    }
    QTRY_COMPARE(links->opened, placeTaken ? 1 : 0);

    HttpsLinkClient client(server->serverPort(), host.toUtf8());
    std::unique_ptr<QWebSocket> socket;
    if (https) {
        QVERIFY(client.open(secret()));
    } else {
        socket.reset(openLink());
        QVERIFY(socket);
        socket->sendTextMessage(QString::fromLatin1(secret()));
    }
    if (ending == QLatin1String("renewed")) {
        // Not yet speaking, its secret judged or not: an arrival goes with the old secret too.
        QVERIFY(server->renewPairing());
    } else {
        if (https)
            client.post(client.session() + "\nCLIENT_HELLO");
        else
            socket->sendTextMessage(QStringLiteral("CLIENT_HELLO"));
        if (!placeTaken) {
            QTRY_COMPARE(links->opened, 1);
            if (ending == QLatin1String("switched off"))
                server->stopServer();
            else
                server->currentLink()->drop();
        }
    }
    if (https) {
        QTRY_COMPARE(int(client.closeCode()), closeCode);
        QTRY_VERIFY(client.closed());
    } else {
        QSignalSpy closed(socket.get(), &QWebSocket::disconnected);
        QVERIFY(socket->state() == QAbstractSocket::UnconnectedState || closed.wait(5000));
        QCOMPARE(int(socket->closeCode()), closeCode);
    }
    // The holder keeps its place.
    QCOMPARE(links->opened, ending == QLatin1String("renewed") ? 0 : 1);
    if (https && ending == QLatin1String("switched off"))
        QCOMPARE(client.texts(), (QStringList{"SERVER_READY", "SERVER_DISCONNECT"}));
}

void TestBrowserServer::httpsLink_endsWithItsConnection_thenItsSessionIsGone()
{
    HttpsLinkClient client(server->serverPort(), host.toUtf8());
    QVERIFY(client.open(secret()));
    const QByteArray session = client.session();
    QCOMPARE(client.post(session + "\nCLIENT_HELLO"), QByteArray("HTTP/1.1 200 OK"));
    QTRY_COMPARE(links->opened, 1);
    QCOMPARE(client.post("AAAAAAAAAAAAAAAAAAAAAA\nBTN:LEFT"), QByteArray("HTTP/1.1 404 Not Found"));
    // The response's connection goes, as a page that stops reading goes: so does the link.
    client.down.abort();
    QTRY_COMPARE(links->closed, 1);
    QCOMPARE(server->currentLink(), nullptr);
    QCOMPARE(client.post(session + "\nBTN:LEFT"), QByteArray("HTTP/1.1 404 Not Found"));
    QVERIFY(links->lines.isEmpty());
}

void TestBrowserServer::httpsLinks_boundedPerAddress_oldestGoes()
{
    std::vector<std::unique_ptr<HttpsLinkClient>> clients;
    for (int i = 0; i <= BrowserServer::maxHttpsLinksPerAddress; ++i) {
        clients.push_back(std::make_unique<HttpsLinkClient>(server->serverPort(), host.toUtf8()));
        QVERIFY(clients.back()->open(secret()));
        QVERIFY(!clients.back()->session().isEmpty());
    }
    // One more than the bound from one address: the one that waited longest goes.
    QTRY_COMPARE(int(clients.front()->closeCode()), 4003);
    QTRY_VERIFY(clients.front()->closed());
    for (std::size_t i = 1; i < clients.size(); ++i) {
        QCOMPARE(clients[i]->closeCode(), quint16(0));
        QVERIFY(!clients[i]->closed());
    }
    // The newest still speaks as a phone.
    HttpsLinkClient &newest = *clients.back();
    QCOMPARE(newest.post(newest.session() + "\nCLIENT_HELLO"), QByteArray("HTTP/1.1 200 OK"));
    QTRY_COMPARE(links->opened, 1);
}

void TestBrowserServer::link_binaryBeforeTheSecret_closed()
{
    std::unique_ptr<QWebSocket> socket(openLink());
    QVERIFY(socket);
    QSignalSpy closed(socket.get(), &QWebSocket::disconnected);
    socket->sendBinaryMessage(QByteArray(64, '\x16'));
    QVERIFY(closed.wait(5000));
    QCOMPARE(int(socket->closeCode()), 4001);
    QCOMPARE(links->opened, 0);
}

void TestBrowserServer::link_silent_closedAtTheSecretsDeadline()
{
    std::unique_ptr<QWebSocket> socket(openLink());
    QVERIFY(socket);
    QElapsedTimer clock;
    clock.start();
    QSignalSpy closed(socket.get(), &QWebSocket::disconnected);
    QVERIFY(closed.wait(BrowserPhoneLink::defaultFirstMessageTimeoutMs + 5000));
    qInfo("a link that said nothing was closed after %lld ms", clock.elapsed());
    // A coarse timer may fire up to 5 % early.
    QVERIFY(clock.elapsed() >= BrowserPhoneLink::defaultFirstMessageTimeoutMs * 9 / 10);
    QCOMPARE(int(socket->closeCode()), 4003);
    QCOMPARE(links->opened, 0);
}

void TestBrowserServer::link_videoLines_keptByTheLink_data()
{
    QTest::addColumn<QStringList>("messages"); // after the secret and "CLIENT_HELLO"
    QTest::addColumn<bool>("wantsVideo");
    QTest::addColumn<bool>("keyAsked");
    QTest::newRow("H.264, among commands")
        << QStringList{"VIDEO:avc1.42E02A\nMOUSE:1,2", "BTN:LEFT"} << true << false;
    QTest::newRow("H.264, then a key frame")
        << QStringList{"VIDEO:avc1.640028", "MOUSE:1,2\nVIDEO:KEY\nBTN:LEFT"} << true << true;
    QTest::newRow("H.264, then JPEG after all")
        << QStringList{"VIDEO:avc1.42E02A", "MOUSE:1,2\nVIDEO:JPEG", "BTN:LEFT"} << false << false;
    QTest::newRow("an unknown codec: still JPEG")
        << QStringList{"VIDEO:vp09.00.10.08\nMOUSE:1,2", "VIDEO:\nBTN:LEFT"} << false << false;
}

void TestBrowserServer::link_videoLines_keptByTheLink()
{
    QFETCH(QStringList, messages);
    QFETCH(bool, wantsVideo);
    QFETCH(bool, keyAsked);
    std::unique_ptr<QWebSocket> socket(openLink());
    QVERIFY(socket);
    QFile secretFile(dir->filePath(QStringLiteral("pairing-secret")));
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    socket->sendTextMessage(QString::fromLatin1(secretFile.readAll().trimmed()));
    socket->sendTextMessage(QStringLiteral("CLIENT_HELLO"));
    for (const QString &message : messages)
        socket->sendTextMessage(message);
    // The commands go on to the controller; the page's word on video goes no further.
    QTRY_COMPARE(links->lines, (QStringList{"MOUSE:1,2", "BTN:LEFT"}));
    auto *link = qobject_cast<StreamingLink *>(server->currentLink());
    QVERIFY(link);
    QCOMPARE(link->wantsVideo(), wantsVideo);
    QCOMPARE(link->takeKeyFrameRequest(), keyAsked);
    // A request is taken once.
    QVERIFY(!link->takeKeyFrameRequest());
}

QTEST_MAIN(TestBrowserServer)
#include "tst_browserserver.moc"
