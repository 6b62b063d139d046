// The built server driven from a real browser: headless Chromium opens the page over HTTPS with
// the pairing secret taken from the running program, and its emulated touches and typing must
// reach the X display; the page's screen view must show the display. The same goes through the
// link by HTTPS requests, with the page's WebSocket made to fail. Refusals (a wrong or missing
// secret, a foreign Origin, plain HTTP) and a browser that stops reading are tried with raw
// sockets, as an attacker would. The page's words are checked in each state a user meets: waiting
// for the PC's answer, another phone in control, refused, a secret that no longer works.

#include "HeadlessBrowser.h"
#include "ProcessStatus.h"
#include "ServerProcess.h"
#include "WebSocketBlocker.h"
#include "X11Display.h"
#include "X11EventRecorder.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

constexpr quint16 browserPort = 8443;

// A WebSocket client written by hand, so that it can say what no browser lets a page say (a
// foreign Origin) and stop reading at will.
class RawWebSocket
{
public:
    // Connects over TLS and asks for the link with `origin`; the server's status line.
    QByteArray open(const QByteArray &origin)
    {
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), browserPort);
        if (!socket.waitForEncrypted(10000))
            return "no TLS: " + socket.errorString().toUtf8();
        const QByteArray key = QByteArray::number(QRandomGenerator::global()->generate64())
                                   .leftJustified(16, 'x')
                                   .toBase64();
        socket.write("GET /link HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                     key + "\r\nOrigin: " + origin + "\r\n\r\n");
        QByteArray reply;
        while (!reply.contains("\r\n\r\n") && socket.waitForReadyRead(10000))
            reply += socket.readAll();
        return reply.left(reply.indexOf("\r\n"));
    }
    // A masked text frame, as a client must send.
    void sendText(const QByteArray &text)
    {
        QByteArray frame;
        frame.append(char(0x81));
        if (text.size() < 126) {
            frame.append(char(0x80 | text.size()));
        } else {
            frame.append(char(0x80 | 126));
            frame.append(char(text.size() >> 8));
            frame.append(char(text.size() & 0xff));
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (qsizetype i = 0; i < text.size(); ++i)
            frame.append(char(text[i] ^ mask[i % 4]));
        socket.write(frame);
        socket.flush();
    }

    QSslSocket socket;
};

// The link by HTTPS requests spoken by hand: a request down that is read for its records, and
// requests up on a connection of their own, as the page makes them.
class RawHttpsLink
{
public:
    // Sends the request down with `secret`; the session's name once its first record is read.
    QByteArray open(const QByteArray &secret)
    {
        if (!connectTo(down))
            return {};
        down.write("POST /link/down HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nOrigin: "
                   "https://127.0.0.1:8443\r\nContent-Length: " +
                   QByteArray::number(secret.size()) + "\r\n\r\n" + secret);
        QByteArray bytes;
        while (down.waitForReadyRead(10000)) {
            bytes += down.readAll();
            const qsizetype body = bytes.indexOf("\r\n\r\n") + 4;
            // The first record: a type byte (1, the session), a 4-byte length, the name.
            if (body >= 4 && bytes.size() >= body + 5) {
                const int length = int(quint8(bytes[body + 4]));
                if (bytes[body] == 1 && bytes.size() >= body + 5 + length)
                    return bytes.mid(body + 5, length);
            }
        }
        return {};
    }
    // One request up; its status line.
    QByteArray post(const QByteArray &body)
    {
        if (up.state() != QAbstractSocket::ConnectedState && !connectTo(up))
            return "no TLS";
        up.write("POST /link/up HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nOrigin: "
                 "https://127.0.0.1:8443\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray reply;
        while (!reply.contains("\r\n\r\n") && up.waitForReadyRead(10000))
            reply += up.readAll();
        return reply.left(reply.indexOf("\r\n"));
    }

    QSslSocket down;
    QSslSocket up;

private:
    static bool connectTo(QSslSocket &socket)
    {
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), browserPort);
        return socket.waitForEncrypted(10000);
    }
};

const QString waitingWords = QStringLiteral("Waiting for an answer on the PC");
const QString busyWords = QStringLiteral("Another phone is in control of the PC");
const QString refusedWords = QStringLiteral("This phone was refused on the PC");
const QString staleWords = QStringLiteral("This link is no longer valid");
const QString question = QStringLiteral("Allow New Phone?");

// Resident memory of a process, in KiB.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

} // namespace

class TestE2eBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void plainHttp_getsNothing();
    void handshake_refused_data();
    void handshake_refused();
    void page_wrongOrMissingSecret_refused_data();
    void page_wrongOrMissingSecret_refused();
    void touchpad_movesClicksScrollsAndDrags_data();
    void touchpad_movesClicksScrollsAndDrags();
    void keyboard_typesAnyScriptAndEmoji_data();
    void keyboard_typesAnyScriptAndEmoji();
    void screenView_showsTheDisplay_data();
    void screenView_showsTheDisplay();
    void stalledReader_serverMemoryBounded_data();
    void stalledReader_serverMemoryBounded();
    void linkEnd_releasesHeldButton_data();
    void linkEnd_releasesHeldButton();
    void pairedPage_keepsTheSecretOffTheAddress_data();
    void pairedPage_keepsTheSecretOffTheAddress();
    void page_tellsItsUserWhereItStands_data();
    void page_tellsItsUserWhereItStands();

private:
    void addLinkColumn();
    bool useLink(const QString &transport);
    bool waitForWords(const QString &words, const QString &state);
    bool answerQuestion(int button);
    bool startServer(bool asking);
    bool openPage(const QString &fragment);
    QPointF centreOf(const QString &selector);
    QString fileInConfig(const QString &name) const;

    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ServerProcess> firstServer;
    std::unique_ptr<HeadlessBrowser> browser;
    std::unique_ptr<X11Display> display;
    X11EventRecorder recorder;
    QByteArray secret;
    std::unique_ptr<WebSocketBlocker> blocker;
};

QString TestE2eBrowser::fileInConfig(const QString &name) const
{
    QDirIterator it(server->home(), {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

void TestE2eBrowser::addLinkColumn()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("WebSocket") << QStringLiteral("WebSocket");
    QTest::newRow("HTTPS") << QStringLiteral("HTTPS");
}

// The next pages load with a WebSocket that works, or with one that always fails, so that the
// page goes by HTTPS requests.
bool TestE2eBrowser::useLink(const QString &transport)
{
    return transport == QLatin1String("WebSocket") ? blocker->unblock() : blocker->block();
}

bool TestE2eBrowser::waitForWords(const QString &words, const QString &state)
{
    const bool shown = browser->waitFor(
        QStringLiteral(
            "document.body.innerText.includes('%1') && window.remoteStats.state === '%2'")
            .arg(words, state),
        20000);
    if (!shown)
        qWarning().noquote()
            << "the page says:"
            << browser->evaluate(QStringLiteral("document.body.innerText")).toString();
    return shown;
}

// Clicks one of the PC's question's buttons ("Allow once", "Always allow", "Deny", left to
// right along its bottom), as a user does: the click that counts comes once the question has
// stood for a second.
bool TestE2eBrowser::answerQuestion(int button)
{
    QDeadlineTimer asked(15000);
    while (!display->findMapped(question) && !asked.hasExpired())
        QTest::qWait(20);
    const QRect window = display->geometry(display->findMapped(question));
    if (window.isEmpty())
        return false;
    const QPoint at(window.left() + window.width() * (2 * button + 1) / 6, window.bottom() - 20);
    // The question counts a click only from a pointer that moved over it after it was put; the
    // pointer may still rest where the last question's button was.
    display->warp(at + QPoint(12, 0));
    QTest::qWait(100);
    display->click(at);
    QTest::qWait(1300);
    display->click(at);
    QDeadlineTimer gone(5000);
    while (display->findMapped(question) && !gone.hasExpired())
        QTest::qWait(20);
    return !display->findMapped(question);
}

// The server again, in the same home (its certificate and secret kept); when `asking`, it asks
// about every new phone, this computer's too.
bool TestE2eBrowser::startServer(bool asking)
{
    if (server->isRunning() && !server->terminate()) {
        qWarning().noquote() << "the server did not end well:" << server->exitDescription()
                             << server->log().right(3000);
        return false;
    }
    auto next = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY),
                                                firstServer ? *firstServer : *server);
    // The first keeps the home they share.
    if (!firstServer)
        firstServer = std::move(server);
    {
        QSettings settings(
            QDir(next->home())
                .filePath(QStringLiteral("config/Kelvo Labs/Kelvo Remote Server.conf")),
            QSettings::IniFormat);
        settings.setValue(QStringLiteral("approval/askBeforeNewPhone"), asking);
        settings.setValue(QStringLiteral("approval/trustThisComputer"), !asking);
    }
    server = std::move(next);
    server->setQuiet(true);
    if (!server->start())
        return false;
    return QTest::qWaitFor(
        [this] { return server->log().contains("Browser control listening on"); }, 30000);
}

void TestE2eBrowser::initTestCase()
{
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");
    display = std::make_unique<X11Display>();
    QVERIFY(display->isOpen());
    // Key and button events land in a window of the test's that covers the screen.
    QVERIFY(recorder.start());

    server = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY));
    server->setQuiet(true);
    QVERIFY(server->start());
    QTRY_VERIFY_WITH_TIMEOUT(server->log().contains("Browser control listening on"), 30000);

    // The secret and the certificate, from where the running program keeps them.
    QFile secretFile(fileInConfig(QStringLiteral("pairing-secret")));
    QVERIFY2(secretFile.open(QIODevice::ReadOnly), qPrintable(server->home()));
    secret = secretFile.readAll().trimmed();
    QVERIFY(secret.size() >= 22);
    QVERIFY2(!server->log().contains(secret), "the secret was logged");
    const auto certificates =
        QSslCertificate::fromPath(fileInConfig(QStringLiteral("certificate.pem")));
    QCOMPARE(certificates.size(), 1);

    browser = std::make_unique<HeadlessBrowser>();
    QString error;
    // The server's own certificate is trusted by its key's pin, and nothing else is.
    QVERIFY2(browser->start(&error, {QStringLiteral("--ignore-certificate-errors-spki-list=") +
                                     HeadlessBrowser::spkiPin(certificates.front())}),
             qPrintable(error));
    QVERIFY(browser->setMobileViewport(390, 844, 2));
    blocker = std::make_unique<WebSocketBlocker>(*browser);
}

void TestE2eBrowser::cleanupTestCase()
{
    blocker.reset();
    if (browser)
        browser->stop();
    browser.reset();
    if (server && server->isRunning())
        QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    if (server && QTest::currentTestFailed())
        qWarning().noquote() << server->log().right(4000);
    server.reset();
    firstServer.reset();
    recorder.stop();
}

bool TestE2eBrowser::openPage(const QString &fragment)
{
    if (!browser->navigate(QUrl(QStringLiteral("about:blank"))))
        return false;
    return browser->navigate(
        QUrl(QStringLiteral("https://127.0.0.1:%1/#%2").arg(browserPort).arg(fragment)));
}

QPointF TestE2eBrowser::centreOf(const QString &selector)
{
    const QJsonObject box =
        browser
            ->evaluate(QStringLiteral("(() => { const r = document.querySelector('%1')"
                                      ".getBoundingClientRect(); return {x: r.x + r.width / 2, "
                                      "y: r.y + r.height / 2}; })()")
                           .arg(selector))
            .toObject();
    return {box.value(QStringLiteral("x")).toDouble(), box.value(QStringLiteral("y")).toDouble()};
}

void TestE2eBrowser::plainHttp_getsNothing()
{
    QTcpSocket plain;
    plain.connectToHost(QStringLiteral("127.0.0.1"), browserPort);
    QVERIFY(plain.waitForConnected(5000));
    plain.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:8443\r\n\r\n");
    QByteArray reply;
    while (plain.waitForReadyRead(3000))
        reply += plain.readAll();
    // Whatever comes back is a TLS alert, never a page or a script.
    QVERIFY2(!reply.contains("HTTP/1.1") && !reply.contains("<script"), reply.constData());
}

void TestE2eBrowser::handshake_refused_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("foreign origin") << QByteArray("https://evil.example") << QByteArray("403");
    QTest::newRow("same host, plain http")
        << QByteArray("http://127.0.0.1:8443") << QByteArray("403");
    QTest::newRow("another port") << QByteArray("https://127.0.0.1:9443") << QByteArray("403");
    QTest::newRow("null origin") << QByteArray("null") << QByteArray("403");
    QTest::newRow("the page's own") << QByteArray("https://127.0.0.1:8443") << QByteArray("101");
}

void TestE2eBrowser::handshake_refused()
{
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, status);
    RawWebSocket link;
    const QByteArray line = link.open(origin);
    QVERIFY2(line.startsWith("HTTP/1.1 " + status), line.constData());
}

void TestE2eBrowser::page_wrongOrMissingSecret_refused_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QString>("shown");
    QTest::newRow("wrong") << QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
                           << QStringLiteral("no longer valid");
    QTest::newRow("missing") << QString() << QStringLiteral("QR code");
}

void TestE2eBrowser::page_wrongOrMissingSecret_refused()
{
    QFETCH(QString, fragment);
    QFETCH(QString, shown);
    const QByteArray logBefore = server->log();
    QVERIFY(openPage(fragment));
    QVERIFY2(browser->waitFor(QStringLiteral("document.body.innerText.includes('%1')").arg(shown),
                              10000),
             qPrintable(browser->evaluate(QStringLiteral("document.body.innerText")).toString()));
    QTest::qWait(500);
    QVERIFY(!browser->evaluate(QStringLiteral("window.remoteStats.ready")).toBool());
    QVERIFY(!server->log().mid(logBefore.size()).contains("Browser connected from:"));
}

void TestE2eBrowser::touchpad_movesClicksScrollsAndDrags_data()
{
    addLinkColumn();
}

void TestE2eBrowser::touchpad_movesClicksScrollsAndDrags()
{
    QFETCH(QString, transport);
    QVERIFY(useLink(transport));
    QVERIFY(openPage(QString::fromLatin1(secret)));
    QVERIFY2(browser->waitFor(QStringLiteral("window.remoteStats.ready"), 15000),
             qPrintable(QString::fromUtf8(server->log().right(2000))));
    // The page says which way it is connected.
    QCOMPARE(browser->evaluate(QStringLiteral("window.remoteStats.transport")).toString(),
             transport);
    QVERIFY(browser->evaluate(QStringLiteral("document.querySelector('#status-text').textContent"))
                .toString()
                .contains(transport));
    const QPointF pad = centreOf(QStringLiteral("#pad"));

    display->warp({600, 500});
    QTRY_COMPARE(display->position(), QPoint(600, 500));
    QVERIFY(browser->swipe(pad, pad + QPointF(80, 0), 8, 16));
    QTRY_VERIFY(display->position().x() > 680);
    QCOMPARE(display->position().y(), 500);

    recorder.clear();
    QVERIFY(browser->tap(pad));
    QTRY_COMPARE(recorder.buttonPresses(), std::vector<unsigned int>{1});
    QTest::qWait(400); // no double tap
    recorder.clear();
    QVERIFY(browser->twoFingerTap(pad, pad + QPointF(40, 0)));
    QTRY_COMPARE(recorder.buttonPresses(), std::vector<unsigned int>{3});

    // Two fingers up the pad scroll the content down: wheel button 5; sideways, 6 or 7.
    recorder.clear();
    QVERIFY(browser->twoFingerSwipe(pad, pad + QPointF(40, 0), QPointF(0, -150), 10, 16));
    QTRY_VERIFY(!recorder.buttonPresses().empty());
    const auto vertical = recorder.buttonPresses();
    QVERIFY(std::all_of(vertical.begin(), vertical.end(), [](unsigned b) { return b == 5; }));
    recorder.clear();
    QVERIFY(browser->twoFingerSwipe(pad, pad + QPointF(0, 40), QPointF(-150, 0), 10, 16));
    QTRY_VERIFY(!recorder.buttonPresses().empty());
    const auto sideways = recorder.buttonPresses();
    QVERIFY(
        std::all_of(sideways.begin(), sideways.end(), [](unsigned b) { return b == 6 || b == 7; }));

    // Hold, then move: the left button is down while the finger moves, up when it lifts.
    display->warp({600, 500});
    QVERIFY(browser->touch(HeadlessBrowser::TouchType::Start, {pad}));
    HeadlessBrowser::pause(700);
    QTRY_COMPARE(display->buttonsDown() & 1u, 1u);
    QVERIFY(browser->touch(HeadlessBrowser::TouchType::Move, {pad + QPointF(30, 30)}));
    QVERIFY(browser->touch(HeadlessBrowser::TouchType::Move, {pad + QPointF(60, 60)}));
    QTRY_VERIFY(display->position().x() > 600 && display->position().y() > 500);
    QCOMPARE(display->buttonsDown() & 1u, 1u);
    QVERIFY(browser->touch(HeadlessBrowser::TouchType::End, {}));
    QTRY_COMPARE(display->buttonsDown() & 1u, 0u);
}

void TestE2eBrowser::keyboard_typesAnyScriptAndEmoji_data()
{
    addLinkColumn();
}

void TestE2eBrowser::keyboard_typesAnyScriptAndEmoji()
{
    QFETCH(QString, transport);
    QVERIFY(useLink(transport));
    QVERIFY(openPage(QString::fromLatin1(secret)));
    QVERIFY(browser->waitFor(QStringLiteral("window.remoteStats.ready"), 15000));
    QCOMPARE(browser->evaluate(QStringLiteral("window.remoteStats.transport")).toString(),
             transport);
    QVERIFY(browser->tap(centreOf(QStringLiteral("#tab-keys"))));
    QVERIFY(browser->waitFor(QStringLiteral("!document.querySelector('#view-keys').hidden"), 5000));
    browser->evaluate(QStringLiteral("document.querySelector('#typing').focus()"));
    recorder.clear();
    const QString text = QStringLiteral("héllo Ωμέγα 漢字😀");
    QVERIFY(browser->insertText(text));
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(recorder.text()), text, 20000);
}

void TestE2eBrowser::screenView_showsTheDisplay_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("pageScript"); // run before the page's own; empty: none
    QTest::addColumn<bool>("offersVideo");   // the page says it decodes H.264
    QTest::addColumn<QString>("kind");       // what the last frames drawn were
    QTest::addColumn<QString>("decodedIn");  // where H.264 was decoded, if anywhere
    // Chromium decodes H.264 through WebCodecs, so the page asks for it; a browser without
    // WebCodecs keeps to JPEG.
    QTest::newRow("WebSocket, WebCodecs: H.264")
        << QStringLiteral("WebSocket") << QString() << true << QStringLiteral("h264")
        << QStringLiteral("worker");
    QTest::newRow("WebSocket, no WebCodecs: JPEG")
        << QStringLiteral("WebSocket")
        << QStringLiteral("delete window.VideoDecoder; delete window.EncodedVideoChunk;") << false
        << QStringLiteral("jpeg") << QString();
    // A browser that says it decodes H.264 and then fails at every frame (and runs no
    // workers): the page gives up on it and asks for JPEG.
    QTest::newRow("WebSocket, WebCodecs that fail: JPEG after all")
        << QStringLiteral("WebSocket")
        << QStringLiteral(
               "delete window.Worker;"
               "window.VideoDecoder = class {"
               " constructor(init) { this.init = init; this.state = 'unconfigured'; }"
               " static async isConfigSupported(config) { return {supported: true, config}; }"
               " configure() { this.state = 'configured'; }"
               " decode() { setTimeout(() => { if (this.state === 'closed') return;"
               "  this.state = 'closed'; this.init.error(new DOMException('no', 'EncodingError'));"
               " }, 0); }"
               " close() { this.state = 'closed'; } };")
        << false << QStringLiteral("jpeg") << QStringLiteral("page");
    // The same link by HTTPS requests carries either kind as well.
    QTest::newRow("HTTPS, WebCodecs: H.264") << QStringLiteral("HTTPS") << QString() << true
                                             << QStringLiteral("h264") << QStringLiteral("worker");
    QTest::newRow("HTTPS, no WebCodecs: JPEG")
        << QStringLiteral("HTTPS")
        << QStringLiteral("delete window.VideoDecoder; delete window.EncodedVideoChunk;") << false
        << QStringLiteral("jpeg") << QString();
}

void TestE2eBrowser::screenView_showsTheDisplay()
{
    QFETCH(QString, transport);
    QFETCH(QString, pageScript);
    QFETCH(bool, offersVideo);
    QFETCH(QString, kind);
    QFETCH(QString, decodedIn);
    QVERIFY(useLink(transport));
    QString added;
    if (!pageScript.isEmpty()) {
        added = browser
                    ->call(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
                           {{QStringLiteral("source"), pageScript}})
                    .value(QStringLiteral("identifier"))
                    .toString();
        QVERIFY2(!added.isEmpty(), qPrintable(browser->lastError()));
    }
    const auto removeScript = qScopeGuard([&] {
        if (!added.isEmpty())
            browser->call(QStringLiteral("Page.removeScriptToEvaluateOnNewDocument"),
                          {{QStringLiteral("identifier"), added}});
    });
    // A known picture on the display: one colour over all of it.
    QVERIFY(display->mapSolidWindow({0, 0, 1920, 1080}, 0x2a7fd4));
    const qsizetype logBefore = server->log().size();
    QVERIFY(openPage(QString::fromLatin1(secret)));
    QVERIFY(browser->waitFor(QStringLiteral("window.remoteStats.ready"), 15000));
    QCOMPARE(browser->evaluate(QStringLiteral("window.remoteStats.transport")).toString(),
             transport);
    QVERIFY(browser->tap(centreOf(QStringLiteral("#tab-screen"))));
    QVERIFY2(
        browser->waitFor(QStringLiteral("window.remoteStats.framesDrawn >= 3 && "
                                        "window.remoteStats.lastFrameKind === '%1'")
                             .arg(kind),
                         20000),
        qPrintable(
            QString::fromUtf8(server->log().right(2000)) +
            browser->evaluate(QStringLiteral("JSON.stringify(window.remoteStats)")).toString()));
    // Every frame drawn so far was of that kind: a page that decodes H.264 never fell back.
    QCOMPARE(browser->evaluate(QStringLiteral("window.remoteStats.videoCodec !== ''")).toBool(),
             offersVideo);
    // The server encoded H.264 for every page that offered it, even the one that gave up.
    QCOMPARE(server->log().mid(logBefore).contains("H.264 through"), !decodedIn.isEmpty());
    // Decoded off the page's thread, where the browser runs workers (Chromium does).
    QCOMPARE(browser->evaluate(QStringLiteral("window.remoteStats.videoDecodedIn")).toString(),
             decodedIn);
    // The low profile by default on a phone.
    QCOMPARE(browser->evaluate(QStringLiteral("window.remoteStats.lastFrameWidth")).toInt(), 960);
    const QJsonArray pixel = browser
                                 ->evaluate(QStringLiteral(
                                     "Array.from(document.querySelector('#screen').getContext('2d')"
                                     ".getImageData(480, 270, 1, 1).data)"))
                                 .toArray();
    QCOMPARE(pixel.size(), 4);
    // Both codecs keep a flat colour within a few steps.
    QVERIFY2(qAbs(pixel[0].toInt() - 0x2a) <= 6 && qAbs(pixel[1].toInt() - 0x7f) <= 6 &&
                 qAbs(pixel[2].toInt() - 0xd4) <= 6,
             qPrintable(QStringLiteral("%1 %2 %3")
                            .arg(pixel[0].toInt())
                            .arg(pixel[1].toInt())
                            .arg(pixel[2].toInt())));
}

void TestE2eBrowser::stalledReader_serverMemoryBounded_data()
{
    addLinkColumn();
}

void TestE2eBrowser::stalledReader_serverMemoryBounded()
{
    QFETCH(QString, transport);
    // Nobody else holds the place: the page is closed first.
    QVERIFY(browser->navigate(QUrl(QStringLiteral("about:blank"))));
    QTest::qWait(500);
    const qsizetype mark = server->log().size();
    RawWebSocket reader;
    RawHttpsLink https;
    QByteArray session;
    if (transport == QLatin1String("WebSocket")) {
        QVERIFY(reader.open("https://127.0.0.1:8443").startsWith("HTTP/1.1 101"));
        reader.socket.setReadBufferSize(4096);
        reader.sendText(secret);
        reader.sendText("CLIENT_HELLO");
        reader.sendText("SCREEN:1");
        reader.sendText("STREAM:START");
    } else {
        session = https.open(secret);
        QVERIFY(!session.isEmpty());
        https.down.setReadBufferSize(4096);
        QCOMPARE(https.post(session + "\nCLIENT_HELLO\nSCREEN:1\nSTREAM:START"),
                 QByteArray("HTTP/1.1 200 OK"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(server->log().mid(mark).contains("Screen streaming started"), 10000);
    // From here on the reader reads nothing: frames back up in front of it. A page by HTTPS
    // requests still says now and then that it is there.
    QTest::qWait(2000);
    const qint64 early = residentKiB(server->pid());
    QTest::qWait(3000);
    if (!session.isEmpty())
        QCOMPARE(https.post(session), QByteArray("HTTP/1.1 200 OK"));
    QTest::qWait(3000);
    const qint64 late = residentKiB(server->pid());
    qInfo("server resident memory with a stalled browser: %lld KiB, 6 s later %lld KiB", early,
          late);
    QVERIFY(early > 0 && late > 0);
    QVERIFY2(late - early < 24 * 1024, "the server's memory grew behind a stalled browser");
    reader.socket.abort();
    https.down.abort();
}

void TestE2eBrowser::linkEnd_releasesHeldButton_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("goesQuiet"); // stops sending requests up rather than vanishing
    QTest::newRow("WebSocket vanishes") << QStringLiteral("WebSocket") << false;
    QTest::newRow("HTTPS stream vanishes") << QStringLiteral("HTTPS") << false;
    QTest::newRow("HTTPS requests stop") << QStringLiteral("HTTPS") << true;
}

void TestE2eBrowser::linkEnd_releasesHeldButton()
{
    QFETCH(QString, transport);
    QFETCH(bool, goesQuiet);
    QVERIFY(browser->navigate(QUrl(QStringLiteral("about:blank"))));
    RawWebSocket webSocket;
    RawHttpsLink https;
    if (transport == QLatin1String("WebSocket")) {
        QVERIFY(webSocket.open("https://127.0.0.1:8443").startsWith("HTTP/1.1 101"));
        webSocket.sendText(secret);
        webSocket.sendText("CLIENT_HELLO");
        webSocket.sendText("MOUSE:DOWN");
    } else {
        const QByteArray session = https.open(secret);
        QVERIFY(!session.isEmpty());
        QCOMPARE(https.post(session + "\nCLIENT_HELLO\nMOUSE:DOWN"), QByteArray("HTTP/1.1 200 OK"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(display->buttonsDown() & 1u, 1u, 10000);
    if (goesQuiet) {
        // The stream is still open and read, but the page says nothing more: it is gone too.
        QTRY_COMPARE_WITH_TIMEOUT(display->buttonsDown() & 1u, 0u, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(https.down.state() == QAbstractSocket::UnconnectedState ||
                                     (https.down.readAll(), !https.down.isOpen()),
                                 10000);
        return;
    }
    // The browser vanishes with its drag still holding the button, without a word.
    webSocket.socket.abort();
    https.down.abort();
    QTRY_COMPARE_WITH_TIMEOUT(display->buttonsDown() & 1u, 0u, 10000);
}

void TestE2eBrowser::pairedPage_keepsTheSecretOffTheAddress_data()
{
    addLinkColumn();
}

void TestE2eBrowser::pairedPage_keepsTheSecretOffTheAddress()
{
    QFETCH(QString, transport);
    QVERIFY(useLink(transport));
    QVERIFY(openPage(QString::fromLatin1(secret)));
    QVERIFY(browser->waitFor(QStringLiteral("window.remoteStats.ready"), 15000));
    // Out of the address, the history entry included; kept for the page's own origin.
    QVERIFY(browser->waitFor(QStringLiteral("location.hash === ''"), 5000));
    QVERIFY(!browser->evaluate(QStringLiteral("location.href"))
                 .toString()
                 .contains(QString::fromLatin1(secret)));
    QCOMPARE(browser->evaluate(QStringLiteral("localStorage.getItem('remote.pairing')")).toString(),
             QString::fromLatin1(secret));
    // A reload, or the address opened again without the code, still connects.
    QVERIFY(browser->navigate(QUrl(QStringLiteral("about:blank"))));
    QVERIFY(browser->navigate(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(browserPort))));
    QVERIFY(browser->waitFor(QStringLiteral("window.remoteStats.ready"), 15000));
    QCOMPARE(browser->evaluate(QStringLiteral("window.remoteStats.transport")).toString(),
             transport);
}

// As a phone's user meets them, in order: another phone in control, waiting for the answer on
// the PC, the picture the moment "Allow once" is clicked, a refusal, and a kept secret that a new
// code has replaced.
void TestE2eBrowser::page_tellsItsUserWhereItStands_data()
{
    addLinkColumn();
}

void TestE2eBrowser::page_tellsItsUserWhereItStands()
{
    QFETCH(QString, transport);
    QVERIFY(useLink(transport));
    QVERIFY(browser->navigate(QUrl(QStringLiteral("about:blank"))));
    QVERIFY(startServer(true));
    QVERIFY(display->mapSolidWindow({0, 0, 1920, 1080}, 0x2a7fd4));

    // Another browser holds the place (let in once).
    RawWebSocket other;
    QVERIFY(other.open("https://127.0.0.1:8443").startsWith("HTTP/1.1 101"));
    other.sendText(secret);
    other.sendText("CLIENT_HELLO");
    QVERIFY(answerQuestion(0));
    QVERIFY(openPage(QString::fromLatin1(secret)));
    QVERIFY(waitForWords(busyWords, QStringLiteral("busy")));
    QVERIFY(!browser->evaluate(QStringLiteral("window.remoteStats.ready")).toBool());
    QTRY_VERIFY(server->log().contains("Rejecting duplicate client connection from:"));

    // It leaves; trying again, the page waits for the PC's answer and says so.
    const qsizetype mark = server->log().size();
    other.socket.abort();
    QTRY_VERIFY(server->log().mid(mark).contains("Client disconnected."));
    QVERIFY(browser->tap(centreOf(QStringLiteral("#retry"))));
    QVERIFY(waitForWords(waitingWords, QStringLiteral("waiting")));
    QVERIFY(!browser->evaluate(QStringLiteral("window.remoteStats.ready")).toBool());
    // The user opens the screen while waiting; the picture comes once allowed, on that tab.
    QVERIFY(browser->tap(centreOf(QStringLiteral("#tab-screen"))));
    QCOMPARE(browser->evaluate(QStringLiteral("window.remoteStats.framesDrawn")).toInt(), 0);
    QVERIFY(answerQuestion(0)); // "Allow once"
    QVERIFY(browser->waitFor(QStringLiteral("window.remoteStats.ready"), 10000));
    QVERIFY2(browser->waitFor(QStringLiteral("window.remoteStats.framesDrawn >= 1"), 10000),
             qPrintable(QString::fromUtf8(server->log().right(2000))));
    QCOMPARE(browser->evaluate(QStringLiteral("document.querySelector('#status-text').textContent"))
                 .toString(),
             QStringLiteral("Connected · ") + transport);

    // Opened again, the page is asked about again, and refused.
    QVERIFY(browser->tap(centreOf(QStringLiteral("#tab-touchpad"))));
    QVERIFY(browser->navigate(QUrl(QStringLiteral("about:blank"))));
    QVERIFY(openPage(QString::fromLatin1(secret)));
    QVERIFY(waitForWords(waitingWords, QStringLiteral("waiting")));
    QVERIFY(answerQuestion(2)); // "Deny"
    QVERIFY(waitForWords(refusedWords, QStringLiteral("refused")));

    // A new code replaces the one the page kept: the page asks for the new one and lets the old
    // one go.
    QVERIFY(browser->navigate(QUrl(QStringLiteral("about:blank"))));
    QVERIFY(server->terminate());
    QVERIFY(QFile::remove(fileInConfig(QStringLiteral("pairing-secret"))));
    QVERIFY(startServer(false));
    QVERIFY(browser->navigate(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(browserPort))));
    QVERIFY(waitForWords(staleWords, QStringLiteral("stale")));
    QVERIFY(browser->evaluate(QStringLiteral("localStorage.getItem('remote.pairing')")).isNull());
    QFile secretFile(fileInConfig(QStringLiteral("pairing-secret")));
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    secret = secretFile.readAll().trimmed();
}

REMOTE_XVFB_TEST_MAIN(TestE2eBrowser, 1920, 1080)
#include "tst_e2e_browser.moc"
