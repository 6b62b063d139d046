// The built server started with loopback only, then given an address and renumbered, as a
// laptop is when it starts before the Wi-Fi and then moves between networks: what the window
// shows (read off the screen), the QR code of "Connect a browser" (decoded from the screen),
// discovery at the new address and the certificate served there must all follow each change.
// The address is a veth pair's, in the test's own network namespace.

#include "ServerProcess.h"
#include "X11Display.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

const QString windowTitle = QStringLiteral("Kelvo Remote Server");
const QString dialogTitle = QStringLiteral("Connect a browser");
constexpr quint16 browserPort = 8443;

bool ip(const QString &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// The text tesseract reads in a picture, enlarged first: the window's labels are small.
QString readText(const QImage &picture)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("text.png"));
    if (!picture.scaled(picture.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
             .save(file))
        return {};
    QProcess tesseract;
    tesseract.start(QStringLiteral("tesseract"),
                    {file, QStringLiteral("-"), QStringLiteral("--psm"), QStringLiteral("6")});
    if (!tesseract.waitForFinished(60000))
        return {};
    return QString::fromUtf8(tesseract.readAllStandardOutput()).simplified();
}

// What the QR codes in a picture say, one a line; empty when there is none.
QString readCode(const QImage &picture)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    if (!picture.save(file))
        return {};
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    if (!zbar.waitForFinished(60000))
        return {};
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// Who answers discovery sent to `address`: the reply's sender, empty when nobody did.
QString discoveryAnswerFrom(const QString &address)
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::AnyIPv4, 0))
        return {};
    probe.writeDatagram(QByteArray(Protocol::discoveryRequest), QHostAddress(address),
                        Protocol::defaultDiscoveryPort);
    if (!probe.waitForReadyRead(1000))
        return {};
    QHostAddress sender;
    QByteArray reply(int(probe.pendingDatagramSize()), Qt::Uninitialized);
    probe.readDatagram(reply.data(), reply.size(), &sender);
    return Protocol::parseDiscoveryReply(reply) ? sender.toString() : QString();
}

// The certificate the browser port serves at `address`; null when the handshake fails.
QSslCertificate certificateAt(const QString &address)
{
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(address, browserPort);
    if (!socket.waitForEncrypted(5000))
        return QSslCertificate();
    const QSslCertificate certificate = socket.peerCertificate();
    socket.abort();
    return certificate;
}

bool namesAddress(const QSslCertificate &certificate, const QString &address)
{
    return certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry).contains(address);
}

} // namespace

class TestE2eAddresses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loopbackOnly_saysNoNetwork();
    void addressAdded_everythingNamesIt_data();
    void addressAdded_everythingNamesIt();
    void addressGone_saysNoNetworkAgain();

private:
    QString windowText() const;
    QString dialogCode() const;
    QString secret() const;

    std::unique_ptr<X11Display> display;
    std::unique_ptr<ServerProcess> server;
    X11Display::WindowId dialog = 0;
    QString firstFingerprint;
};

void TestE2eAddresses::initTestCase()
{
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");
    ip(QStringLiteral("link del a0"));
    QVERIFY2(ip(QStringLiteral("link add a0 type veth peer name a1")),
             "no veth pair: the test needs a network namespace of its own");
    QVERIFY(ip(QStringLiteral("link set a1 up")));
    QVERIFY(ip(QStringLiteral("link set a0 up")));

    display = std::make_unique<X11Display>();
    QVERIFY(display->isOpen());
    server = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY));
    server->setQuiet(true);
    // The window shown, not only the tray.
    QVERIFY(server->start({}));
    QVERIFY(server->waitUntilAnswering(30000));
    QVERIFY(display->waitForMapped(windowTitle));
    const X11Display::WindowId window = display->findMapped(windowTitle);
    display->move(window, {0, 0});

    // A click on the browser's address, the window's fifth row, opens "Connect a browser…".
    const QRect placed = display->geometry(window);
    display->click(placed.topLeft() + QPoint(placed.width() / 2, placed.height() * 150 / 220));
    QVERIFY(display->waitForMapped(dialogTitle));
    dialog = display->findMapped(dialogTitle);
    // Beside the window, so that both can be read at once.
    display->move(dialog, {display->geometry(window).width() + 40, 0});
}

void TestE2eAddresses::cleanupTestCase()
{
    if (server && server->isRunning())
        QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    if (server && QTest::currentTestFailed())
        qWarning().noquote() << server->log().right(4000);
    server.reset();
    ip(QStringLiteral("link del a0"));
}

QString TestE2eAddresses::windowText() const
{
    return readText(display->grab(display->geometry(display->findMapped(windowTitle))));
}

QString TestE2eAddresses::dialogCode() const
{
    return readCode(display->grab(display->geometry(dialog)));
}

QString TestE2eAddresses::secret() const
{
    QDirIterator it(server->home(), {QStringLiteral("pairing-secret")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QFile file(it.hasNext() ? it.next() : QString());
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed())
                                          : QString();
}

void TestE2eAddresses::loopbackOnly_saysNoNetwork()
{
    QTRY_VERIFY_WITH_TIMEOUT(windowText().contains(QStringLiteral("IP: No network connection")),
                             20000);
    const QString text = windowText();
    QVERIFY2(text.contains(QStringLiteral("Browser: No network connection")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("127.0.0.1")), qPrintable(text));
    // No code to scan while no phone could follow it.
    QCOMPARE(dialogCode(), QString());
    const QSslCertificate served = certificateAt(QStringLiteral("127.0.0.1"));
    QVERIFY(!served.isNull());
    firstFingerprint = QString::fromLatin1(served.digest(QCryptographicHash::Sha256).toHex());
}

void TestE2eAddresses::addressAdded_everythingNamesIt_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("gone");
    // Rows run in order: the first gives the computer an address, the next renumbers it, the
    // last moves it to another link, as joining another network does.
    QTest::newRow("an address comes") << QStringLiteral("addr add 10.70.0.1/24 dev a0")
                                      << QStringLiteral("10.70.0.1") << QString();
    QTest::newRow("renumbered on the same link")
        << QStringLiteral("addr flush dev a0;addr add 10.71.4.9/24 dev a0")
        << QStringLiteral("10.71.4.9") << QStringLiteral("10.70.0.1");
    QTest::newRow("another link")
        << QStringLiteral("link del a0;link add a0 type veth peer name a1;link set a1 up;"
                          "link set a0 up;addr add 10.72.8.3/24 dev a0")
        << QStringLiteral("10.72.8.3") << QStringLiteral("10.71.4.9");
}

void TestE2eAddresses::addressAdded_everythingNamesIt()
{
    QFETCH(QString, change);
    QFETCH(QString, address);
    QFETCH(QString, gone);
    const QString page = QStringLiteral("https://%1:%2/").arg(address).arg(browserPort);

    QElapsedTimer clock;
    clock.start();
    for (const QString &step : change.split(QLatin1Char(';')))
        QVERIFY2(ip(step), qPrintable(step));
    // What a phone meets on the network, looked at as often as it can be.
    QTRY_VERIFY_WITH_TIMEOUT(namesAddress(certificateAt(address), address), 20000);
    const qint64 certificateMs = clock.elapsed();
    QCOMPARE(discoveryAnswerFrom(address), address);
    qInfo("%s: the certificate served at %s names it %lld ms after the change",
          QTest::currentDataTag(), qPrintable(address), certificateMs);

    // What the user sees.
    QTRY_VERIFY_WITH_TIMEOUT(
        windowText().contains(QStringLiteral("IP: %1:%2").arg(address).arg(8080)), 20000);
    const QString text = windowText();
    QVERIFY2(text.contains(QStringLiteral("Browser: ") + page), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("No network")), qPrintable(text));
    QVERIFY2(gone.isEmpty() || !text.contains(gone), qPrintable(text));
    QTRY_COMPARE_WITH_TIMEOUT(dialogCode(), page + QLatin1Char('#') + secret(), 20000);
    qInfo("%s: window and QR code follow within %lld ms (reading the screen included)",
          QTest::currentDataTag(), clock.elapsed());

    // A certificate made anew, whose fingerprint is the one the dialog shows now.
    const QSslCertificate served = certificateAt(address);
    const QString fingerprint =
        QString::fromLatin1(served.digest(QCryptographicHash::Sha256).toHex());
    QVERIFY(fingerprint != firstFingerprint);
    firstFingerprint = fingerprint;
    const QByteArray logged = "Browser certificate SHA-256 now: " +
                              served.digest(QCryptographicHash::Sha256).toHex(':').toUpper();
    // The log comes through a pipe the event loop reads.
    QTRY_VERIFY_WITH_TIMEOUT(server->log().contains(logged), 5000);
    QVERIFY(gone.isEmpty() || !namesAddress(served, gone));
}

void TestE2eAddresses::addressGone_saysNoNetworkAgain()
{
    QVERIFY(ip(QStringLiteral("link del a0")));
    QTRY_VERIFY_WITH_TIMEOUT(windowText().contains(QStringLiteral("IP: No network connection")),
                             20000);
    QVERIFY2(windowText().contains(QStringLiteral("Browser: No network connection")),
             qPrintable(windowText()));
    QTRY_COMPARE_WITH_TIMEOUT(dialogCode(), QString(), 20000);
    // Still serving on loopback.
    QVERIFY(!certificateAt(QStringLiteral("127.0.0.1")).isNull());
}

REMOTE_XVFB_TEST_MAIN(TestE2eAddresses, 1280, 720)
#include "tst_e2e_addresses.moc"
