// The built server driven from a real browser: headless Chromium opens the page over HTTPS with
// the pairing secret taken from the running program, and its emulated touches and typing must
// reach the X display; the page's screen view must show the display. Refusals (a wrong or
// missing secret, a foreign Origin, plain HTTP) and a browser that stops reading are tried with
// raw sockets, as an attacker would.

#include "HeadlessBrowser.h"
#include "ProcessStatus.h"
#include "ServerProcess.h"
#include "X11Display.h"
#include "X11EventRecorder.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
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
    void touchpad_movesClicksScrollsAndDrags();
    void keyboard_typesAnyScriptAndEmoji();
    void screenView_showsTheDisplay_data();
    void screenView_showsTheDisplay();
    void stalledReader_serverMemoryBounded();
    void linkEnd_releasesHeldButton();

private:
    bool openPage(const QString &fragment);
    QPointF centreOf(const QString &selector);
    QString fileInConfig(const QString &name) const;

    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<HeadlessBrowser> browser;
    std::unique_ptr<X11Display> display;
    X11EventRecorder recorder;
    QByteArray secret;
};

QString TestE2eBrowser::fileInConfig(const QString &name) const
{
    QDirIterator it(server->home(), {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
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
}

void TestE2eBrowser::cleanupTestCase()
{
    if (browser)
        browser->stop();
    browser.reset();
    if (server && server->isRunning())
        QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    if (server && QTest::currentTestFailed())
        qWarning().noquote() << server->log().right(4000);
    server.reset();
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

void TestE2eBrowser::touchpad_movesClicksScrollsAndDrags()
{
    QVERIFY(openPage(QString::fromLatin1(secret)));
    QVERIFY2(browser->waitFor(QStringLiteral("window.remoteStats.ready"), 15000),
             qPrintable(QString::fromUtf8(server->log().right(2000))));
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

void TestE2eBrowser::keyboard_typesAnyScriptAndEmoji()
{
    QVERIFY(openPage(QString::fromLatin1(secret)));
    QVERIFY(browser->waitFor(QStringLiteral("window.remoteStats.ready"), 15000));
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
    QTest::addColumn<QString>("pageScript"); // run before the page's own; empty: none
    QTest::addColumn<bool>("offersVideo");   // the page says it decodes H.264
    QTest::addColumn<QString>("kind");       // what the last frames drawn were
    QTest::addColumn<QString>("decodedIn");  // where H.264 was decoded, if anywhere
    // Chromium decodes H.264 through WebCodecs, so the page asks for it; a browser without
    // WebCodecs keeps to JPEG.
    QTest::newRow("WebCodecs: H.264")
        << QString() << true << QStringLiteral("h264") << QStringLiteral("worker");
    QTest::newRow("no WebCodecs: JPEG")
        << QStringLiteral("delete window.VideoDecoder; delete window.EncodedVideoChunk;") << false
        << QStringLiteral("jpeg") << QString();
    // A browser that says it decodes H.264 and then fails at every frame (and runs no
    // workers): the page gives up on it and asks for JPEG.
    QTest::newRow("WebCodecs that fail: JPEG after all")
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
}

void TestE2eBrowser::screenView_showsTheDisplay()
{
    QFETCH(QString, pageScript);
    QFETCH(bool, offersVideo);
    QFETCH(QString, kind);
    QFETCH(QString, decodedIn);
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

void TestE2eBrowser::stalledReader_serverMemoryBounded()
{
    // Nobody else holds the place: the page is closed first.
    QVERIFY(browser->navigate(QUrl(QStringLiteral("about:blank"))));
    QTest::qWait(500);
    RawWebSocket reader;
    QVERIFY(reader.open("https://127.0.0.1:8443").startsWith("HTTP/1.1 101"));
    reader.socket.setReadBufferSize(4096);
    reader.sendText(secret);
    reader.sendText("CLIENT_HELLO");
    reader.sendText("SCREEN:1");
    reader.sendText("STREAM:START");
    QTRY_VERIFY_WITH_TIMEOUT(server->log().contains("Screen streaming started"), 10000);
    // From here on the reader reads nothing: frames back up in front of it.
    QTest::qWait(2000);
    const qint64 early = residentKiB(server->pid());
    QTest::qWait(6000);
    const qint64 late = residentKiB(server->pid());
    qInfo("server resident memory with a stalled browser: %lld KiB, 6 s later %lld KiB", early,
          late);
    QVERIFY(early > 0 && late > 0);
    QVERIFY2(late - early < 24 * 1024, "the server's memory grew behind a stalled browser");
    reader.socket.abort();
}

void TestE2eBrowser::linkEnd_releasesHeldButton()
{
    QVERIFY(browser->navigate(QUrl(QStringLiteral("about:blank"))));
    RawWebSocket link;
    QVERIFY(link.open("https://127.0.0.1:8443").startsWith("HTTP/1.1 101"));
    link.sendText(secret);
    link.sendText("CLIENT_HELLO");
    link.sendText("MOUSE:DOWN");
    QTRY_COMPARE_WITH_TIMEOUT(display->buttonsDown() & 1u, 1u, 10000);
    // The browser vanishes with its drag still holding the button, without a word.
    link.socket.abort();
    QTRY_COMPARE_WITH_TIMEOUT(display->buttonsDown() & 1u, 0u, 10000);
}

REMOTE_XVFB_TEST_MAIN(TestE2eBrowser, 1920, 1080)
#include "tst_e2e_browser.moc"
