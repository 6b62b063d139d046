#include "HeadlessBrowser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QColor canvasColor(12, 200, 34);

// Touches anywhere on the page are logged with the number of fingers down and where the
// changed ones are; the canvas is one solid colour at a known place.
const QByteArray page = R"(<!doctype html>
<html><head><title>driver check</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
  body { margin: 0; height: 100vh; touch-action: none; }
  #c { position: absolute; left: 200px; top: 400px; width: 100px; height: 100px; }
  #t { position: absolute; left: 0; top: 600px; }
</style></head>
<body><canvas id="c" width="100" height="100"></canvas><input id="t">
<script>
window.log = [];
for (const type of ['touchstart', 'touchmove', 'touchend', 'touchcancel'])
  document.addEventListener(type, e => {
    e.preventDefault();
    log.push({type, touches: e.touches.length,
              at: Array.from(e.changedTouches, t => [t.clientX, t.clientY])});
  }, {passive: false});
document.getElementById('t').addEventListener('keydown', e => log.push({type: 'keydown', key: e.key}));
const context = document.getElementById('c').getContext('2d');
context.fillStyle = 'rgb(12, 200, 34)';
context.fillRect(0, 0, 100, 100);
</script></body></html>
)";

struct Certificate
{
    QString pemPath;
    QSslCertificate certificate;
    QSslKey key;
};

// A throwaway self-signed certificate for 127.0.0.1, as the server makes for itself.
bool makeCertificate(const QString &dir, const QString &name, Certificate *out, QString *error)
{
    out->pemPath = dir + QLatin1Char('/') + name + QLatin1String(".pem");
    const QString keyPath = dir + QLatin1Char('/') + name + QLatin1String(".key");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                   "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
                   "-keyout", keyPath, "-out", out->pemPath});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) {
        *error = QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(out->pemPath);
    QFile keyFile(keyPath);
    if (certificates.size() != 1 || !keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("unreadable %1 or %2").arg(out->pemPath, keyPath);
        return false;
    }
    out->certificate = certificates.first();
    out->key = QSslKey(keyFile.readAll(), QSsl::Ec);
    if (out->key.isNull()) {
        *error = QStringLiteral("unreadable key ") + keyPath;
        return false;
    }
    return true;
}

// Serves the page over HTTPS on a free loopback port, one request a connection.
class PageServer
{
public:
    explicit PageServer(const Certificate &certificate)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate.certificate);
        configuration.setPrivateKey(certificate.key);
        m_server.setSslConfiguration(configuration);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(m_server.serverPort()));
    }
    int requests() const { return m_requests; }

private:
    void serve(QTcpSocket *socket)
    {
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            request->append(socket->readAll());
            if (!request->contains("\r\n\r\n"))
                return;
            ++m_requests;
            const bool root = request->startsWith("GET / ");
            const QByteArray body = root ? page : QByteArray("not here\n");
            socket->write((root ? "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                : "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n") +
                          QByteArray("Content-Length: ") + QByteArray::number(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    }

    QSslServer m_server;
    int m_requests = 0;
};

} // namespace

class HeadlessBrowserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void spkiPin_sameAsOpenssl();
    void navigate_otherCertificate_failsBeforeAnyRequest();
    void tap_oneFinger_startAndEndAtThePoint();
    void twoFingerTap_twoTouchesDown();
    void swipe_endsWhereItWasSentTo();
    void insertText_committedIntoFocusedInput();
    void canvas_readBackInKnownColour();
    void screenshot_viewportSizeInDevicePixels();
    void stop_endsEveryProcessAndRemovesProfile();

private:
    QJsonArray log() { return m_browser.evaluate(QStringLiteral("log")).toArray(); }

    QTemporaryDir m_certificates;
    Certificate m_trusted;
    Certificate m_other;
    std::unique_ptr<PageServer> m_server;
    std::unique_ptr<PageServer> m_otherServer;
    HeadlessBrowser m_browser;
};

void HeadlessBrowserTest::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("no openssl command to make the page's certificate with (Debian package openssl)");
    QVERIFY(m_certificates.isValid());
    QString error;
    QVERIFY2(makeCertificate(m_certificates.path(), QStringLiteral("trusted"), &m_trusted, &error),
             qPrintable(error));
    QVERIFY2(makeCertificate(m_certificates.path(), QStringLiteral("other"), &m_other, &error),
             qPrintable(error));
    m_server = std::make_unique<PageServer>(m_trusted);
    m_otherServer = std::make_unique<PageServer>(m_other);
    QVERIFY(m_server->listen());
    QVERIFY(m_otherServer->listen());

    QElapsedTimer timer;
    timer.start();
    QVERIFY2(m_browser.start(&error, {QLatin1String("--ignore-certificate-errors-spki-list=") +
                                      HeadlessBrowser::spkiPin(m_trusted.certificate)}),
             qPrintable(error));
    const qint64 started = timer.restart();
    QVERIFY2(m_browser.navigate(m_server->url()), qPrintable(m_browser.lastError()));
    qInfo("browser ready in %lld ms, first page loaded in %lld ms", started, timer.elapsed());
}

void HeadlessBrowserTest::init()
{
    QVERIFY2(m_browser.navigate(m_server->url()), qPrintable(m_browser.lastError()));
    QCOMPARE(m_browser.evaluate(QStringLiteral("document.title")).toString(),
             QStringLiteral("driver check"));
    QVERIFY2(m_browser.setMobileViewport(360, 740, 2), qPrintable(m_browser.lastError()));
}

void HeadlessBrowserTest::cleanup()
{
    if (QTest::currentTestFailed())
        qWarning("browser's log:\n%s", m_browser.browserLog().right(8000).constData());
}

void HeadlessBrowserTest::spkiPin_sameAsOpenssl()
{
    QProcess shell;
    shell.start(QStringLiteral("sh"),
                {"-c",
                 "openssl x509 -in \"$1\" -pubkey -noout | openssl pkey -pubin -outform der "
                 "| openssl dgst -sha256 -binary | base64",
                 "sh", m_trusted.pemPath});
    QVERIFY(shell.waitForFinished(20000));
    QCOMPARE(shell.exitCode(), 0);
    const QString expected = QString::fromLatin1(shell.readAllStandardOutput().trimmed());
    QCOMPARE(expected.size(), 44);
    QCOMPARE(HeadlessBrowser::spkiPin(m_trusted.certificate), expected);
    QVERIFY(HeadlessBrowser::spkiPin(m_other.certificate) != expected);
}

void HeadlessBrowserTest::navigate_otherCertificate_failsBeforeAnyRequest()
{
    QVERIFY(!m_browser.navigate(m_otherServer->url()));
    QVERIFY2(m_browser.lastError().contains(QLatin1String("ERR_CERT")),
             qPrintable(m_browser.lastError()));
    QCOMPARE(m_otherServer->requests(), 0);
    // The pinned one still loads after a refusal.
    QVERIFY2(m_browser.navigate(m_server->url()), qPrintable(m_browser.lastError()));
}

void HeadlessBrowserTest::tap_oneFinger_startAndEndAtThePoint()
{
    QVERIFY2(m_browser.tap({100, 150}), qPrintable(m_browser.lastError()));
    QVERIFY2(m_browser.waitFor(QStringLiteral("log.length >= 2"), 5000),
             qPrintable(m_browser.lastError()));
    const QJsonArray expected{
        QJsonObject{
            {"type", "touchstart"}, {"touches", 1}, {"at", QJsonArray{QJsonArray{100, 150}}}},
        QJsonObject{
            {"type", "touchend"}, {"touches", 0}, {"at", QJsonArray{QJsonArray{100, 150}}}}};
    QCOMPARE(log(), expected);
}

void HeadlessBrowserTest::twoFingerTap_twoTouchesDown()
{
    QVERIFY2(m_browser.twoFingerTap({100, 100}, {200, 250}), qPrintable(m_browser.lastError()));
    QVERIFY2(m_browser.waitFor(
                 QStringLiteral("log.some(e => e.type == 'touchend' && e.touches == 0)"), 5000),
             qPrintable(m_browser.lastError()));
    QCOMPARE(m_browser.evaluate(QStringLiteral("Math.max(...log.map(e => e.touches))")).toInt(), 2);
    QCOMPARE(
        m_browser
            .evaluate(QStringLiteral("log.filter(e => e.type == 'touchstart')"
                                     ".flatMap(e => e.at).map(p => p.join()).sort().join(' ')"))
            .toString(),
        QStringLiteral("100,100 200,250"));
}

void HeadlessBrowserTest::swipe_endsWhereItWasSentTo()
{
    QVERIFY2(m_browser.swipe({50, 300}, {250, 200}, 5, 10), qPrintable(m_browser.lastError()));
    QVERIFY2(m_browser.waitFor(QStringLiteral("log.some(e => e.type == 'touchend')"), 5000),
             qPrintable(m_browser.lastError()));
    const QJsonArray events = log();
    QVERIFY(events.size() >= 3);
    QCOMPARE(events.first()[QLatin1String("at")], QJsonArray{QJsonArray({50, 300})});
    const QJsonValue lastMove = events.at(events.size() - 2);
    QCOMPARE(lastMove[QLatin1String("type")].toString(), QStringLiteral("touchmove"));
    QCOMPARE(lastMove[QLatin1String("at")], QJsonArray{QJsonArray({250, 200})});
    QCOMPARE(events.last()[QLatin1String("type")].toString(), QStringLiteral("touchend"));
}

void HeadlessBrowserTest::insertText_committedIntoFocusedInput()
{
    m_browser.evaluate(QStringLiteral("document.getElementById('t').focus()"));
    const QString value = QStringLiteral("document.getElementById('t').value");
    QVERIFY2(m_browser.insertText(QStringLiteral("é漢字😀")), qPrintable(m_browser.lastError()));
    QCOMPARE(m_browser.evaluate(value).toString(), QStringLiteral("é漢字😀"));
    // The emoji is one character to the page, two UTF-16 units to us.
    QVERIFY2(m_browser.pressKey(QStringLiteral("Backspace")), qPrintable(m_browser.lastError()));
    QCOMPARE(m_browser.evaluate(value).toString(), QStringLiteral("é漢字"));
    QVERIFY2(m_browser.pressKey(QStringLiteral("Enter")), qPrintable(m_browser.lastError()));
    QCOMPARE(m_browser.evaluate(QStringLiteral("log.map(e => e.key).join()")).toString(),
             QStringLiteral("Backspace,Enter"));
}

void HeadlessBrowserTest::canvas_readBackInKnownColour()
{
    const QJsonValue pixel =
        m_browser.evaluate(QStringLiteral("Array.from(document.getElementById('c').getContext('2d')"
                                          ".getImageData(50, 50, 1, 1).data)"));
    QCOMPARE(pixel.toArray(),
             QJsonArray({canvasColor.red(), canvasColor.green(), canvasColor.blue(), 255}));
}

void HeadlessBrowserTest::screenshot_viewportSizeInDevicePixels()
{
    QCOMPARE(
        m_browser
            .evaluate(QStringLiteral("innerWidth + 'x' + innerHeight + '@' + devicePixelRatio"))
            .toString(),
        QStringLiteral("360x740@2"));
    const QImage image = m_browser.screenshot();
    QVERIFY2(!image.isNull(), qPrintable(m_browser.lastError()));
    QCOMPARE(image.size(), QSize(720, 1480));
    // The canvas's middle, at CSS (250, 450).
    const QColor shown = image.pixelColor(500, 900);
    QVERIFY2(qAbs(shown.red() - canvasColor.red()) <= 2 &&
                 qAbs(shown.green() - canvasColor.green()) <= 2 &&
                 qAbs(shown.blue() - canvasColor.blue()) <= 2,
             qPrintable(shown.name()));
    QCOMPARE(image.pixelColor(20, 20), QColor(Qt::white));
}

void HeadlessBrowserTest::stop_endsEveryProcessAndRemovesProfile()
{
    const qint64 group = m_browser.processId();
    const QString profile = m_browser.profilePath();
    QVERIFY(group > 0);
    QVERIFY(QDir(profile).exists());
    // The browser, its zygotes, renderers, network and storage services.
    QVERIFY(HeadlessBrowser::livingProcessesInGroup(group) >= 3);
    m_browser.stop();
    QVERIFY(!m_browser.isRunning());
    QCOMPARE(HeadlessBrowser::livingProcessesInGroup(group), 0);
    QVERIFY(!QDir(profile).exists());
    QVERIFY(!m_browser.browserLog().isEmpty());
}

QTEST_GUILESS_MAIN(HeadlessBrowserTest)
#include "tst_headlessbrowser.moc"
