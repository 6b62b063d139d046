// The Windows program's browser way in, run from its package folder under Wine and driven from
// Linux by a real browser: headless Chromium opens the page over TLS with the pairing secret the
// program keeps in the Wine prefix, and its touches and typing must reach Wine's desktop (read
// back through the Windows API by wine_probe), and its screen view must show that desktop.
//
// The windows stage of scripts/test.sh builds the program first and names it in
// REMOTE_WINDOWS_BUILD; see tests/windows/stage.sh.

#include "HeadlessBrowser.h"
#include "WineDesktop.h"
#include "WinePrefix.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr quint16 browserPort = 8443;
constexpr QSize screenSize(1920, 1080);

} // namespace

class TestWineBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void tls_servesTheStoredCertificate();
    void page_wrongOrMissingSecret_refused_data();
    void page_wrongOrMissingSecret_refused();
    void touchpad_swipeMovesTheWindowsCursor();
    void keyboard_typedTextReachesWindowAsWmChar();
    void screenView_showsWineDesktop();

private:
    // The program's file of that name in the prefix's user profile; empty when there is none.
    QString fileInProfile(const QString &name) const;
    bool openPage(const QString &fragment);
    QPointF centreOf(const QString &selector);
    QString serverLog();

    QString m_package;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_prefix;
    std::unique_ptr<WinePrefix> m_wine;
    std::unique_ptr<WineDesktop> m_desktop;
    std::unique_ptr<QProcess> m_server;
    QByteArray m_serverLog;
    std::unique_ptr<HeadlessBrowser> m_browser;
    QByteArray m_secret;
    QSslCertificate m_certificate;
};

QString TestWineBrowser::fileInProfile(const QString &name) const
{
    QDirIterator it(m_prefix + QStringLiteral("/drive_c/users"), {name}, QDir::Files,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

QString TestWineBrowser::serverLog()
{
    if (m_server)
        m_serverLog += m_server->readAllStandardError();
    return QString::fromUtf8(m_serverLog.right(3000));
}

void TestWineBrowser::initTestCase()
{
    const QString build = qEnvironmentVariable("REMOTE_WINDOWS_BUILD");
    QVERIFY2(!build.isEmpty(), "REMOTE_WINDOWS_BUILD is unset: the windows stage of "
                               "scripts/test.sh builds the Windows program and sets it");
    m_package = build + QStringLiteral("/package/KelvoRemoteServer");
    const QString probe = build + QStringLiteral("/tests/windows/target/wine_probe.exe");
    QVERIFY2(QFile::exists(m_package + QStringLiteral("/tls/qopensslbackend.dll")),
             qPrintable(m_package));
    QVERIFY(QFile::exists(probe));

    // A fresh prefix beside the one stage.sh names, so that it can end what an aborted run left.
    const QString stagePrefix = qEnvironmentVariable("REMOTE_WINE_PREFIX");
    if (stagePrefix.isEmpty()) {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        m_prefix = m_work->filePath(QStringLiteral("prefix"));
    } else {
        m_prefix = stagePrefix + QStringLiteral("-browser");
    }
    QVERIFY2(!QFile::exists(m_prefix), qPrintable(m_prefix + QStringLiteral(" exists already")));
    m_wine = std::make_unique<WinePrefix>(m_prefix, QStringLiteral(REMOTE_WINE64),
                                          QStringLiteral(REMOTE_WINESERVER));
    m_wine->setQtVariable(QStringLiteral("QT_MESSAGE_PATTERN"),
                          QStringLiteral("%{type} %{category}: %{message}"));
    QVERIFY2(m_wine->initialise(180000), "the Wine prefix could not be set up");
    m_desktop = std::make_unique<WineDesktop>(*m_wine, probe);
    // The gain curve without the system's acceleration on top, as in the other Wine tests.
    QCOMPARE(m_wine
                 ->run({"reg", "add", "HKCU\\Control Panel\\Mouse", "/v", "MouseSpeed", "/t",
                        "REG_SZ", "/d", "0", "/f"},
                       30000)
                 .exitCode,
             0);

    m_server = m_wine->start({m_package + QStringLiteral("/KelvoRemoteServer.exe")});
    QVERIFY(m_server);
    connect(m_server.get(), &QProcess::readyReadStandardError, this, [this] { serverLog(); });
    QTRY_VERIFY2_WITH_TIMEOUT(serverLog().contains(QStringLiteral("Browser control listening on")),
                              qPrintable(serverLog()), 120000);

    QFile secretFile(fileInProfile(QStringLiteral("pairing-secret")));
    QVERIFY2(secretFile.open(QIODevice::ReadOnly), qPrintable(m_prefix));
    m_secret = secretFile.readAll().trimmed();
    QVERIFY(m_secret.size() >= 22);
    QVERIFY2(!serverLog().contains(QString::fromLatin1(m_secret)), "the secret was logged");
    const auto certificates =
        QSslCertificate::fromPath(fileInProfile(QStringLiteral("certificate.pem")));
    QCOMPARE(certificates.size(), 1);
    m_certificate = certificates.front();

    m_browser = std::make_unique<HeadlessBrowser>();
    QString error;
    // The program's own certificate is trusted by its key's pin, and nothing else is.
    QVERIFY2(m_browser->start(&error, {QStringLiteral("--ignore-certificate-errors-spki-list=") +
                                       HeadlessBrowser::spkiPin(m_certificate)}),
             qPrintable(error));
    QVERIFY(m_browser->setMobileViewport(390, 844, 2));
}

void TestWineBrowser::cleanupTestCase()
{
    if (m_browser)
        m_browser->stop();
    m_browser.reset();
    if (QTest::currentTestFailed())
        qWarning("the program's log:\n%s", qPrintable(serverLog()));
    // The program ends with its prefix; its log is no longer read once this test object goes.
    if (m_server)
        m_server->disconnect(this);
    m_desktop.reset();
    m_wine.reset();
    if (m_server)
        m_server->waitForFinished(15000);
    m_server.reset();
}

bool TestWineBrowser::openPage(const QString &fragment)
{
    if (!m_browser->navigate(QUrl(QStringLiteral("about:blank"))))
        return false;
    return m_browser->navigate(
        QUrl(QStringLiteral("https://127.0.0.1:%1/#%2").arg(browserPort).arg(fragment)), 30000);
}

QPointF TestWineBrowser::centreOf(const QString &selector)
{
    const QJsonObject box =
        m_browser
            ->evaluate(QStringLiteral("(() => { const r = document.querySelector('%1')"
                                      ".getBoundingClientRect(); return {x: r.x + r.width / 2, "
                                      "y: r.y + r.height / 2}; })()")
                           .arg(selector))
            .toObject();
    return {box.value(QStringLiteral("x")).toDouble(), box.value(QStringLiteral("y")).toDouble()};
}

void TestWineBrowser::tls_servesTheStoredCertificate()
{
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), browserPort);
    QVERIFY2(socket.waitForEncrypted(30000), qPrintable(socket.errorString()));
    QCOMPARE(socket.sessionProtocol(), QSsl::TlsV1_3);
    QCOMPARE(socket.peerCertificate(), m_certificate);
    socket.disconnectFromHost();
}

void TestWineBrowser::page_wrongOrMissingSecret_refused_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QString>("shown");
    QTest::newRow("wrong") << QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
                           << QStringLiteral("no longer valid");
    QTest::newRow("missing") << QString() << QStringLiteral("QR code");
}

void TestWineBrowser::page_wrongOrMissingSecret_refused()
{
    QFETCH(QString, fragment);
    QFETCH(QString, shown);
    const qsizetype logBefore = (serverLog(), m_serverLog.size());
    QVERIFY(openPage(fragment));
    QVERIFY2(m_browser->waitFor(QStringLiteral("document.body.innerText.includes('%1')").arg(shown),
                                20000),
             qPrintable(m_browser->evaluate(QStringLiteral("document.body.innerText")).toString()));
    QVERIFY(!m_browser->evaluate(QStringLiteral("window.remoteStats.ready")).toBool());
    serverLog();
    QVERIFY(!m_serverLog.mid(logBefore).contains("Browser connected from:"));
}

void TestWineBrowser::touchpad_swipeMovesTheWindowsCursor()
{
    QVERIFY(openPage(QString::fromLatin1(m_secret)));
    QVERIFY2(m_browser->waitFor(QStringLiteral("window.remoteStats.ready"), 30000),
             qPrintable(serverLog()));
    const QPointF pad = centreOf(QStringLiteral("#pad"));

    QVERIFY(m_desktop->placeCursor({600, 500}));
    QVERIFY(m_browser->swipe(pad, pad + QPointF(80, 0), 8, 16));
    QPoint last = m_desktop->cursor();
    for (const QDeadlineTimer deadline(20000); last.x() <= 680 && !deadline.hasExpired();
         last = m_desktop->cursor())
        QTest::qWait(100);
    QVERIFY2(last.x() > 680,
             qPrintable(QStringLiteral("cursor at %1,%2").arg(last.x()).arg(last.y())));
    QCOMPARE(last.y(), 500);
}

void TestWineBrowser::keyboard_typedTextReachesWindowAsWmChar()
{
    QRect onScreen;
    const auto window = m_desktop->startColourWindow(&onScreen);
    QVERIFY(window);
    QVERIFY(openPage(QString::fromLatin1(m_secret)));
    QVERIFY(m_browser->waitFor(QStringLiteral("window.remoteStats.ready"), 30000));
    QVERIFY(m_browser->tap(centreOf(QStringLiteral("#tab-keys"))));
    QVERIFY(
        m_browser->waitFor(QStringLiteral("!document.querySelector('#view-keys').hidden"), 5000));
    m_browser->evaluate(QStringLiteral("document.querySelector('#typing').focus()"));
    const QString text = QStringLiteral("héllo Ωμέγα 漢字😀");
    QVERIFY(m_browser->insertText(text));

    QString received;
    QByteArray pending;
    const auto collect = [&] {
        WineDesktop::collectCharacters(*window, &pending, &received);
        return received;
    };
    QTRY_COMPARE_WITH_TIMEOUT(collect(), text, 30000);
    window->closeWriteChannel();
    QVERIFY(window->waitForFinished(15000));
}

void TestWineBrowser::screenView_showsWineDesktop()
{
    QRect onScreen;
    const auto window = m_desktop->startColourWindow(&onScreen);
    QVERIFY(window);
    QVERIFY(openPage(QString::fromLatin1(m_secret)));
    QVERIFY(m_browser->waitFor(QStringLiteral("window.remoteStats.ready"), 30000));
    QVERIFY(m_browser->tap(centreOf(QStringLiteral("#tab-screen"))));
    QVERIFY2(m_browser->waitFor(QStringLiteral("window.remoteStats.framesDrawn >= 3"), 30000),
             qPrintable(serverLog()));
    // The low profile by default on a phone: half the desktop.
    const int width =
        m_browser->evaluate(QStringLiteral("window.remoteStats.lastFrameWidth")).toInt();
    QCOMPARE(width, screenSize.width() / 2);
    const double scale = double(width) / screenSize.width();

    const QRgb colours[4] = {qRgb(220, 30, 30), qRgb(30, 200, 40), qRgb(20, 40, 210),
                             qRgb(240, 240, 240)};
    const QPoint centres[4] = {
        onScreen.topLeft() + QPoint(onScreen.width() / 4, onScreen.height() / 4),
        onScreen.topLeft() + QPoint(3 * onScreen.width() / 4, onScreen.height() / 4),
        onScreen.topLeft() + QPoint(onScreen.width() / 4, 3 * onScreen.height() / 4),
        onScreen.topLeft() + QPoint(3 * onScreen.width() / 4, 3 * onScreen.height() / 4)};
    for (int i = 0; i < 4; ++i) {
        const QPoint at(int(centres[i].x() * scale), int(centres[i].y() * scale));
        const QJsonArray pixel =
            m_browser
                ->evaluate(QStringLiteral("Array.from(document.querySelector('#screen')"
                                          ".getContext('2d').getImageData(%1, %2, 1, 1).data)")
                               .arg(at.x())
                               .arg(at.y()))
                .toArray();
        QCOMPARE(pixel.size(), 4);
        const QRgb shown = qRgb(pixel[0].toInt(), pixel[1].toInt(), pixel[2].toInt());
        QVERIFY2(qAbs(qRed(shown) - qRed(colours[i])) <= 24 &&
                     qAbs(qGreen(shown) - qGreen(colours[i])) <= 24 &&
                     qAbs(qBlue(shown) - qBlue(colours[i])) <= 24,
                 qPrintable(QStringLiteral("pixel at %1,%2 is %3,%4,%5")
                                .arg(at.x())
                                .arg(at.y())
                                .arg(qRed(shown))
                                .arg(qGreen(shown))
                                .arg(qBlue(shown))));
    }
    window->closeWriteChannel();
    QVERIFY(window->waitForFinished(15000));
}

REMOTE_XVFB_TEST_MAIN(TestWineBrowser, 1920, 1080)
#include "tst_wine_browser.moc"
