// A phone that vanishes without a word, as one does when its Wi-Fi goes or it sleeps in a pocket:
// the built server in the test's own network namespace, where nftables drops every packet of the
// phone's connection both ways (the loopback's output hook sees both), and nothing else. Idle,
// while it is sent the stream, and mid-drag, on Wi-Fi and from a real browser: the same phone
// coming back from its address is let in at once; a phone from elsewhere gets in once the
// vanished link has ended, and whatever that link held is let go by then.
//
// Run a function and a case alone ("anotherPhone_getsInWithinTheBound:streaming") to have the
// long waits side by side, each in a namespace of its own.

#include "HeadlessBrowser.h"
#include "ScreenAnimator.h"
#include "ServerProcess.h"
#include "X11Display.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

constexpr quint16 browserPort = 8443;
// The same phone is back well within this (the silence it takes is 2 s).
constexpr int sameAddressBackMs = 6000;
// Another phone gets in within this, however the first one vanished.
constexpr int anotherPhoneInMs = 20000;

// Rules of the test's own in its own namespace: the packets of chosen connections are dropped.
class Firewall
{
public:
    // Empty when the table is there, else why not.
    QString start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
            return QStringLiteral("nft is not installed (Debian's nftables)");
        QString error = run({"add", "table", "inet", "t"});
        if (error.isEmpty())
            error = run({"add", "chain", "inet", "t", "o",
                         "{ type filter hook output priority 0 ; policy accept ; }"});
        return error;
    }
    // Every packet to or from the local port `port` goes nowhere from now on.
    QString cut(quint16 port)
    {
        const QString p = QString::number(port);
        QString error = run({"add", "rule", "inet", "t", "o", "tcp", "sport", p, "drop"});
        if (error.isEmpty())
            error = run({"add", "rule", "inet", "t", "o", "tcp", "dport", p, "drop"});
        return error;
    }
    void clear() { run({"flush", "chain", "inet", "t", "o"}); }

private:
    static QString run(const QStringList &arguments)
    {
        QProcess nft;
        nft.start(QStringLiteral("nft"), arguments);
        if (!nft.waitForFinished(10000) || nft.exitStatus() != QProcess::NormalExit ||
            nft.exitCode() != 0)
            return QStringLiteral("nft %1: %2")
                .arg(arguments.join(u' '), QString::fromUtf8(nft.readAllStandardError()));
        return {};
    }
};

// A phone app's connection from `address`: it says "CLIENT_HELLO" and keeps reading whatever
// comes (replies, frames) for as long as it lives.
class RawPhone
{
public:
    // Connects and waits up to `ms` for the greeting; false when refused or not greeted.
    bool connectFrom(const QString &address, int ms)
    {
        socket.bind(QHostAddress(address), 0);
        socket.connectToHost(QHostAddress::LocalHost, ServerProcess::tcpPort);
        if (!socket.waitForConnected(ms))
            return false;
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            const QByteArray bytes = socket.readAll();
            received += bytes.size();
            if (head.size() < 64)
                head += bytes.left(64 - head.size());
        });
        socket.write("CLIENT_HELLO\n");
        return QTest::qWaitFor([this] { return head.startsWith("SERVER_READY\n"); }, ms);
    }
    void send(const QByteArray &line) { socket.write(line + '\n'); }

    QTcpSocket socket;
    QByteArray head;
    qint64 received = 0;
};

// A browser's link from `address`, written by hand since no browser here can come from another
// address: TLS, the upgrade, the secret and the greeting.
class RawBrowserLink
{
public:
    bool connectFrom(const QString &address, const QByteArray &secret, int ms)
    {
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.bind(QHostAddress(address), 0);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), browserPort);
        if (!socket.waitForEncrypted(ms))
            return false;
        socket.write("GET /link HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Origin: https://127.0.0.1:8443\r\n\r\n");
        QByteArray reply;
        while (!reply.contains("\r\n\r\n") && socket.waitForReadyRead(ms))
            reply += socket.readAll();
        if (!reply.startsWith("HTTP/1.1 101"))
            return false;
        reply.remove(0, reply.indexOf("\r\n\r\n") + 4);
        sendText(secret);
        sendText("CLIENT_HELLO");
        // The greeting is the first text frame the server sends: unmasked, short.
        while (!reply.contains("SERVER_READY") && socket.waitForReadyRead(ms))
            reply += socket.readAll();
        return reply.contains("SERVER_READY");
    }

private:
    void sendText(const QByteArray &text)
    {
        QByteArray frame;
        frame.append(char(0x81));
        frame.append(char(0x80 | text.size()));
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (qsizetype i = 0; i < text.size(); ++i)
            frame.append(char(text[i] ^ mask[i % 4]));
        socket.write(frame);
        socket.flush();
    }

    QSslSocket socket;
};

// Phones from `address` try every few hundred milliseconds, as the app does after a wake-up,
// until one is greeted or `ms` have passed; the greeted one, and how long it took.
std::unique_ptr<RawPhone> phoneAgainFrom(const QString &address, int ms, qint64 *tookMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        auto phone = std::make_unique<RawPhone>();
        if (phone->connectFrom(address, 1000)) {
            *tookMs = clock.elapsed();
            return phone;
        }
        HeadlessBrowser::pause(250);
    }
    *tookMs = clock.elapsed();
    return nullptr;
}

// One connection to the page's port as ss shows it.
struct PageConnectionUse
{
    qint64 bytesSent = 0;
    qint64 msSinceReceived = 0;
};

// The connections to the page's port, by the browser's port; empty when ss does not answer.
QHash<quint16, PageConnectionUse> pageConnections(QString *error)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {"-Htni", "state", "established", "( sport = :8443 )"});
    if (!ss.waitForFinished(10000)) {
        *error = QStringLiteral("ss did not answer");
        return {};
    }
    const QString out = QString::fromUtf8(ss.readAllStandardOutput());
    static const QRegularExpression peer(QStringLiteral(R"(:8443\s+\S+:(\d+)\s*\n([^\n]*))"));
    static const QRegularExpression sent(QStringLiteral(R"(bytes_sent:(\d+))"));
    static const QRegularExpression lastReceived(QStringLiteral(R"(lastrcv:(\d+))"));
    QHash<quint16, PageConnectionUse> connections;
    for (auto it = peer.globalMatch(out); it.hasNext();) {
        const auto match = it.next();
        const QString info = match.captured(2);
        // ss leaves a figure out while it is 0: bytes, or milliseconds since.
        const auto figure = [&info](const QRegularExpression &pattern) {
            const auto found = pattern.match(info);
            return found.hasMatch() ? found.captured(1).toLongLong() : 0;
        };
        connections.insert(quint16(match.captured(1).toUInt()),
                           {figure(sent), figure(lastReceived)});
    }
    if (connections.isEmpty())
        *error = QStringLiteral("no browser connection in: ") + out;
    return connections;
}

// The browser's WebSocket among its connections to the page's port, all of them open by
// `before`, taken once the page was ready. While it streams, the one the server sent most on
// since (frames; a stream waiting on its encoder can leave it quieter for a while than a
// connection that has just served a file); otherwise the one that took bytes in last (the page
// has just sent on it). The page's own files came before either.
quint16 browserLinkPort(const QHash<quint16, PageConnectionUse> &before, bool streaming,
                        QString *error)
{
    const auto after = pageConnections(error);
    quint16 best = 0;
    qint64 bestFigure = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // A connection opened since, as browsers open spare ones, carries no link.
        if (!before.contains(it.key()))
            continue;
        if (streaming) {
            const qint64 sent = it->bytesSent - before.value(it.key()).bytesSent;
            if (sent > bestFigure) {
                bestFigure = sent;
                best = it.key();
            }
        } else if (!best || it->msSinceReceived < bestFigure) {
            bestFigure = it->msSinceReceived;
            best = it.key();
        }
    }
    if (!best && error->isEmpty())
        *error = QStringLiteral("no connection of the page's carried its link");
    else if (best)
        qInfo("the browser's link: port %u, %s %lld %s, of %lld connections", best,
              streaming ? "sent" : "heard", bestFigure, streaming ? "bytes" : "ms ago",
              qint64(after.size()));
    return best;
}

} // namespace

class TestE2eVanish : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle, Streaming, Dragging };
    Q_ENUM(State)

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void samePhone_backAtOnce_data();
    void samePhone_backAtOnce();
    void anotherPhone_getsInWithinTheBound_data();
    void anotherPhone_getsInWithinTheBound();
    void sameBrowser_reloadBackAtOnce_data();
    void sameBrowser_reloadBackAtOnce();
    void anotherBrowser_getsInWithinTheBound_data();
    void anotherBrowser_getsInWithinTheBound();
    void slowLink_watchingPhone_keepsItsPlace();

private:
    void addStates();
    // A phone app from 127.0.0.1 in `state`, then gone: its connection's packets are dropped.
    std::unique_ptr<RawPhone> phoneVanishing(State state);
    // The page from 127.0.0.1 in `state`, then gone the same way.
    bool browserVanishing(State state);
    bool openPage();
    void startBrowser();

    Firewall firewall;
    std::unique_ptr<X11Display> display;
    // The screen changes all the time, so that a stream has frames to send.
    std::unique_ptr<ScreenAnimator> animator;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<HeadlessBrowser> browser;
    QByteArray secret;
};

void TestE2eVanish::initTestCase()
{
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");
    const QString noFirewall = firewall.start();
    if (!noFirewall.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no packet filter of the test's own: ") + noFirewall));
    display = std::make_unique<X11Display>();
    QVERIFY(display->isOpen());
    animator = std::make_unique<ScreenAnimator>(QRect(0, 0, 1920, 1080), 30);
    QVERIFY(animator->isOpen());
    animator->start();
}

void TestE2eVanish::init()
{
    server = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY));
    server->setQuiet(true);
    QVERIFY(server->start());
    QVERIFY2(server->waitUntilAnswering(30000), "the server never answered discovery");
}

void TestE2eVanish::cleanup()
{
    if (browser)
        browser->stop();
    browser.reset();
    firewall.clear();
    if (server && QTest::currentTestFailed())
        qWarning().noquote() << server->log().right(4000);
    if (server && server->isRunning())
        QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    server.reset();
}

void TestE2eVanish::addStates()
{
    QTest::addColumn<State>("state");
    QTest::newRow("idle") << State::Idle;
    QTest::newRow("streaming") << State::Streaming;
    QTest::newRow("dragging") << State::Dragging;
}

std::unique_ptr<RawPhone> TestE2eVanish::phoneVanishing(State state)
{
    auto phone = std::make_unique<RawPhone>();
    if (!phone->connectFrom(QStringLiteral("127.0.0.1"), 10000))
        return nullptr;
    switch (state) {
    case State::Idle:
        break;
    case State::Streaming:
        phone->send("SCREEN:1");
        phone->send("STREAM:START");
        // Frames flow, each one acknowledged: a phone that watches, and says nothing.
        if (!QTest::qWaitFor([&] { return phone->received > 256 * 1024; }, 20000))
            return nullptr;
        break;
    case State::Dragging:
        phone->send("MOUSE:DOWN");
        if (!QTest::qWaitFor([this] { return display->buttonsDown() == 1u; }, 10000))
            return nullptr;
        break;
    }
    if (!firewall.cut(phone->socket.localPort()).isEmpty())
        return nullptr;
    return phone;
}

void TestE2eVanish::samePhone_backAtOnce_data()
{
    addStates();
}

void TestE2eVanish::samePhone_backAtOnce()
{
    QFETCH(State, state);
    const auto ghost = phoneVanishing(state);
    QVERIFY(ghost);

    qint64 took = 0;
    const auto back = phoneAgainFrom(QStringLiteral("127.0.0.1"), sameAddressBackMs, &took);
    qInfo("the same phone was %s %lld ms after it vanished",
          back ? "let in again" : "still kept out", took);
    QVERIFY2(back, "the vanished link kept the phone out");
    QVERIFY(server->log().contains("Replacing the silent phone from"));
    // Its old link ended as every link ends: the button its drag held is up.
    QTRY_COMPARE(display->buttonsDown(), 0u);
    // The phone drives the desktop again.
    back->send("MOUSE:DOWN");
    QTRY_COMPARE(display->buttonsDown(), 1u);
    back->send("MOUSE:UP");
    QTRY_COMPARE(display->buttonsDown(), 0u);
}

void TestE2eVanish::anotherPhone_getsInWithinTheBound_data()
{
    addStates();
}

void TestE2eVanish::anotherPhone_getsInWithinTheBound()
{
    QFETCH(State, state);
    const auto ghost = phoneVanishing(state);
    QVERIFY(ghost);

    // Not the same phone: it waits until the vanished link has ended.
    qint64 took = 0;
    const auto other = phoneAgainFrom(QStringLiteral("127.0.0.2"), anotherPhoneInMs, &took);
    qInfo("another phone %s %lld ms after the first vanished",
          other ? "got in" : "was still kept out", took);
    QVERIFY2(other, "the vanished link kept the place beyond the bound");
    QVERIFY(!server->log().contains("Replacing the silent phone from"));
    // What the vanished link held was let go before the place was free.
    QCOMPARE(display->buttonsDown(), 0u);
}

void TestE2eVanish::slowLink_watchingPhone_keepsItsPlace()
{
    // Loopback as slow as a poor Wi-Fi link: 2 Mbit/s, with room for a short queue (with its
    // 64 KiB packets the filter would drop every one).
    QProcess ip;
    ip.start(QStringLiteral("ip"), {"link", "set", "lo", "mtu", "1500"});
    QVERIFY(ip.waitForFinished(10000) && ip.exitCode() == 0);
    QProcess tc;
    tc.start(QStringLiteral("tc"), {"qdisc", "add", "dev", "lo", "root", "tbf", "rate", "2mbit",
                                    "burst", "32kb", "latency", "400ms"});
    QVERIFY2(tc.waitForFinished(10000) && tc.exitCode() == 0,
             tc.readAllStandardError().constData());

    RawPhone phone;
    QVERIFY(phone.connectFrom(QStringLiteral("127.0.0.1"), 10000));
    phone.send("SCREEN:1");
    phone.send("STREAM:START");
    QTRY_VERIFY_WITH_TIMEOUT(phone.received > 64 * 1024, 20000);
    // The phone says nothing from here on, and reads every frame as the slow link brings it:
    // for longer than the bound on unacknowledged bytes, and than the silence that lets its own
    // address's newcomer in.
    const qint64 before = phone.received;
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 14000, 20000);
    const qint64 carried = phone.received - before;
    qInfo("a phone on a 2 Mbit/s link received %lld KiB of frames in %lld ms, saying nothing",
          carried / 1024, clock.elapsed());
    QVERIFY(carried > 1024 * 1024);
    QCOMPARE(phone.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(!server->log().contains("Closing a link whose bytes stay unacknowledged"));
    QVERIFY(!server->log().contains("Client disconnected."));
    // Its acknowledgements say it is there: a newcomer from its address does not take its place.
    RawPhone newcomer;
    QVERIFY(!newcomer.connectFrom(QStringLiteral("127.0.0.1"), 5000));
    QVERIFY(!server->log().contains("Replacing the silent phone from"));
    const qint64 later = phone.received;
    QTRY_VERIFY_WITH_TIMEOUT(phone.received > later, 5000);
}

bool TestE2eVanish::openPage()
{
    return browser->navigate(QUrl(QStringLiteral("about:blank"))) &&
           browser->navigate(QUrl(QStringLiteral("https://127.0.0.1:%1/#%2")
                                      .arg(browserPort)
                                      .arg(QString::fromLatin1(secret))));
}

void TestE2eVanish::startBrowser()
{
    QTRY_VERIFY_WITH_TIMEOUT(server->log().contains("Browser control listening on"), 30000);
    QDirIterator secrets(server->home(), {QStringLiteral("pairing-secret")}, QDir::Files,
                         QDirIterator::Subdirectories);
    QVERIFY(secrets.hasNext());
    QFile secretFile(secrets.next());
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    secret = secretFile.readAll().trimmed();
    QDirIterator certificates(server->home(), {QStringLiteral("certificate.pem")}, QDir::Files,
                              QDirIterator::Subdirectories);
    QVERIFY(certificates.hasNext());
    const auto certificate = QSslCertificate::fromPath(certificates.next());
    QCOMPARE(certificate.size(), 1);
    browser = std::make_unique<HeadlessBrowser>();
    QString error;
    QVERIFY2(browser->start(&error, {QStringLiteral("--ignore-certificate-errors-spki-list=") +
                                     HeadlessBrowser::spkiPin(certificate.front())}),
             qPrintable(error));
    QVERIFY(browser->setMobileViewport(390, 844, 2));
}

bool TestE2eVanish::browserVanishing(State state)
{
    if (!openPage() || !browser->waitFor(QStringLiteral("window.remoteStats.ready"), 15000))
        return false;
    QString error;
    const auto openBefore = pageConnections(&error);
    const auto centre = [this](const char *selector) {
        const QJsonObject box =
            browser
                ->evaluate(QStringLiteral("(() => { const r = document.querySelector('%1')"
                                          ".getBoundingClientRect(); return {x: r.x + r.width / 2,"
                                          " y: r.y + r.height / 2}; })()")
                               .arg(QLatin1String(selector)))
                .toObject();
        return QPointF(box.value(QStringLiteral("x")).toDouble(),
                       box.value(QStringLiteral("y")).toDouble());
    };
    switch (state) {
    case State::Idle: {
        // A move, so that the link has just carried something.
        const QPoint before = display->position();
        const QPointF pad = centre("#pad");
        if (!browser->swipe(pad, pad + QPointF(60, 0), 6, 16) ||
            !QTest::qWaitFor([&] { return display->position() != before; }, 10000))
            return false;
        break;
    }
    case State::Streaming:
        if (!browser->tap(centre("#tab-screen")) ||
            !browser->waitFor(QStringLiteral("window.remoteStats.framesDrawn >= 3"), 20000))
            return false;
        break;
    case State::Dragging:
        if (!browser->touch(HeadlessBrowser::TouchType::Start, {centre("#pad")}) ||
            !QTest::qWaitFor([this] { return display->buttonsDown() == 1u; }, 10000))
            return false;
        break;
    }
    const quint16 port = browserLinkPort(openBefore, state == State::Streaming, &error);
    if (!port || !(error = firewall.cut(port)).isEmpty()) {
        qWarning().noquote() << error;
        return false;
    }
    return true;
}

void TestE2eVanish::sameBrowser_reloadBackAtOnce_data()
{
    addStates();
}

void TestE2eVanish::sameBrowser_reloadBackAtOnce()
{
    QFETCH(State, state);
    startBrowser();
    QVERIFY(browserVanishing(state));

    // The user reloads the page, again if it says the PC refused it.
    QElapsedTimer clock;
    clock.start();
    bool back = false;
    while (!back && clock.elapsed() < sameAddressBackMs) {
        QVERIFY(openPage());
        browser->waitFor(QStringLiteral("window.remoteStats.ready || "
                                        "document.body.innerText.includes('Refused on the PC')"),
                         3000);
        back = browser->evaluate(QStringLiteral("window.remoteStats.ready")).toBool();
    }
    qInfo("the same browser was %s %lld ms after it vanished",
          back ? "let in again" : "still kept out", clock.elapsed());
    QVERIFY2(back, "the vanished link kept the browser out");
    QVERIFY(server->log().contains("Replacing the silent phone from"));
    QTRY_COMPARE(display->buttonsDown(), 0u);
}

void TestE2eVanish::anotherBrowser_getsInWithinTheBound_data()
{
    addStates();
}

void TestE2eVanish::anotherBrowser_getsInWithinTheBound()
{
    QFETCH(State, state);
    startBrowser();
    QVERIFY(browserVanishing(state));
    // Another phone's browser tries until it is let in: once the vanished link has ended.
    QElapsedTimer clock;
    clock.start();
    bool in = false;
    qint64 endedMs = -1; // when the server said the vanished link was gone
    while (!in && clock.elapsed() < anotherPhoneInMs) {
        RawBrowserLink other;
        in = other.connectFrom(QStringLiteral("127.0.0.2"), secret, 2000);
        if (endedMs < 0 && server->log().contains("Client disconnected."))
            endedMs = clock.elapsed();
        if (!in)
            HeadlessBrowser::pause(250);
    }
    qInfo("another browser %s %lld ms after the first vanished (its link ended by %lld ms)",
          in ? "got in" : "was still kept out", clock.elapsed(), endedMs);
    QVERIFY2(in, "the vanished link kept the place beyond the bound");
    QVERIFY(!server->log().contains("Replacing the silent phone from"));
    QCOMPARE(display->buttonsDown(), 0u);
}

REMOTE_XVFB_TEST_MAIN(TestE2eVanish, 1920, 1080)
#include "tst_e2e_vanish.moc"
