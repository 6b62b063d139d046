// The service following the computer's addresses: a veth pair in the test's own network
// namespace gives it one, renumbers it and takes it away, and a watch of the test's says so (the
// real watch has its own test). Every transport then shows the new address, the browser's
// certificate names it, and a phone that came in through an address that is gone is let go
// while one that came through loopback stays.

#include "AddressWatch.h"
#include "BrowserServer.h"
#include "PhoneAddress.h"
#include "RecordingInputSink.h"
#include "RemoteService.h"
#include "WifiServer.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

namespace {

bool ip(const QString &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// A stand-in for the platform's watch, told by the test when something changed.
class ToldAddressWatch : public AddressWatch
{
public:
    void tell() { emit changed(); }
};

// The server runs on this thread too: the handshake is waited for with the event loop running.
QSslCertificate certificateAt(const QString &address, quint16 port)
{
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
    socket.connectToHostEncrypted(address, port);
    if (!encrypted.wait(5000))
        return QSslCertificate();
    return socket.peerCertificate();
}

} // namespace

class TestAddressFollowing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void noAddress_saysSo();
    void change_followedByEveryTransport_data();
    void change_followedByEveryTransport();

private:
    QString secret() const;
    // A Wi-Fi phone greeted through `address`.
    std::unique_ptr<QTcpSocket> wifiPhone(const QString &address);
    // A browser link paired and greeted through `address`.
    std::unique_ptr<QWebSocket> browserLink(const QString &address);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<RemoteService> service;
    ToldAddressWatch *watch = nullptr;
    WifiServer *wifi = nullptr;
    BrowserServer *browser = nullptr;
};

void TestAddressFollowing::init()
{
    ip(QStringLiteral("link del a0"));
    QVERIFY2(ip(QStringLiteral("link add a0 type veth peer name a1")),
             "no veth pair: the test needs a network namespace of its own");
    QVERIFY(ip(QStringLiteral("link set a1 up")));
    QVERIFY(ip(QStringLiteral("link set a0 up")));

    dir = std::make_unique<QTemporaryDir>();
    RemoteServices services;
    services.inputSink = std::make_unique<RecordingInputSink>();
    services.wifiPort = 0;
    services.discoveryPort = 0;
    auto told = std::make_unique<ToldAddressWatch>();
    watch = told.get();
    services.addressWatch = std::move(told);
    services.sleepWatch = std::make_unique<SleepWatch>();
    const QString folder = dir->path();
    services.makeBrowserServer = [folder](SettingsStore &, FrameSourceFactory, QObject *parent) {
        return new BrowserServer(0, folder, parent);
    };
    service = std::make_unique<RemoteService>(std::move(services));
    wifi = static_cast<WifiServer *>(service->transport(PhoneLink::Kind::Wifi));
    browser = static_cast<BrowserServer *>(service->transport(PhoneLink::Kind::Browser));
    QVERIFY(wifi && browser);
    service->start();
}

void TestAddressFollowing::cleanup()
{
    service.reset();
    dir.reset();
    ip(QStringLiteral("link del a0"));
}

QString TestAddressFollowing::secret() const
{
    QFile file(dir->filePath(QStringLiteral("pairing-secret")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed())
                                          : QString();
}

std::unique_ptr<QTcpSocket> TestAddressFollowing::wifiPhone(const QString &address)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(address, wifi->serverPort());
    if (!socket->waitForConnected(5000))
        return nullptr;
    socket->write("CLIENT_HELLO\n");
    QByteArray received;
    const bool greeted = QTest::qWaitFor(
        [&] {
            received += socket->readAll();
            return received.contains("SERVER_READY");
        },
        5000);
    return greeted ? std::move(socket) : nullptr;
}

std::unique_ptr<QWebSocket> TestAddressFollowing::browserLink(const QString &address)
{
    const QString host = QStringLiteral("%1:%2").arg(address).arg(browser->serverPort());
    auto socket = std::make_unique<QWebSocket>(QStringLiteral("https://") + host);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(tls);
    QSignalSpy connected(socket.get(), &QWebSocket::connected);
    QSignalSpy text(socket.get(), &QWebSocket::textMessageReceived);
    socket->open(QUrl(QStringLiteral("wss://%1/link").arg(host)));
    if (!connected.wait(5000))
        return nullptr;
    socket->sendTextMessage(secret());
    socket->sendTextMessage(QStringLiteral("CLIENT_HELLO"));
    if (!QTest::qWaitFor([&] { return !text.isEmpty(); }, 5000) ||
        text.front().front().toString() != QLatin1String("SERVER_READY"))
        return nullptr;
    return socket;
}

void TestAddressFollowing::noAddress_saysSo()
{
    QCOMPARE(wifi->addressText(), PhoneAddress::noneText);
    QCOMPARE(browser->pageAddress(), QString());
    // No code to scan: it could only name an address no phone reaches.
    QCOMPARE(browser->pairingAddress(), QString());
    QVERIFY(!browser->fingerprint().isEmpty());

    // A change that brings no address for phones (only IPv6) leaves it so, and says so again.
    QSignalSpy wifiShown(wifi, &LinkProvider::addressShown);
    QSignalSpy browserShown(browser, &LinkProvider::addressShown);
    QVERIFY(ip(QStringLiteral("addr add 2001:db8::5/64 dev a0 nodad")));
    watch->tell();
    QTRY_COMPARE(wifiShown.size(), 1);
    QTRY_COMPARE(browserShown.size(), 1);
    QCOMPARE(wifiShown.front().front().toString(), PhoneAddress::noneText);
    QCOMPARE(browserShown.front().front().toString(), PhoneAddress::noneText);
}

void TestAddressFollowing::change_followedByEveryTransport_data()
{
    QTest::addColumn<bool>("wifiThroughTheAddress");
    QTest::newRow("the Wi-Fi phone through the address, the browser through loopback") << true;
    QTest::newRow("the browser through the address, the Wi-Fi phone through loopback") << false;
}

void TestAddressFollowing::change_followedByEveryTransport()
{
    QFETCH(bool, wifiThroughTheAddress);
    const QString first = QStringLiteral("10.73.0.1");
    const QString second = QStringLiteral("10.73.5.9");
    const QString loopback = QStringLiteral("127.0.0.1");
    const QString startFingerprint = browser->fingerprint();

    QVERIFY(ip(QStringLiteral("addr add %1/24 dev a0").arg(first)));
    // Changes come in bursts: told twice, followed once they settle.
    QSignalSpy wifiShown(wifi, &LinkProvider::addressShown);
    watch->tell();
    watch->tell();
    QTRY_COMPARE(wifiShown.size(), 1);
    QCOMPARE(wifi->addressText(), QStringLiteral("%1:%2").arg(first).arg(wifi->serverPort()));
    const QString page = QStringLiteral("https://%1:%2/").arg(first).arg(browser->serverPort());
    QCOMPARE(browser->pageAddress(), page);
    QCOMPARE(browser->pairingAddress(), page + QLatin1Char('#') + secret());
    QVERIFY(browser->fingerprint() != startFingerprint);
    QVERIFY(certificateAt(first, browser->serverPort())
                .subjectAlternativeNames()
                .values(QSsl::IpAddressEntry)
                .contains(first));

    auto phone = wifiPhone(wifiThroughTheAddress ? first : loopback);
    QVERIFY(phone);
    auto link = browserLink(wifiThroughTheAddress ? loopback : first);
    QVERIFY(link);
    QSignalSpy phoneGone(phone.get(), &QTcpSocket::disconnected);
    QSignalSpy linkGone(link.get(), &QWebSocket::disconnected);

    // Renumbered: the old address is gone, a new one came.
    QVERIFY(ip(QStringLiteral("addr flush dev a0")));
    QVERIFY(ip(QStringLiteral("addr add %1/24 dev a0").arg(second)));
    const QString fingerprintBefore = browser->fingerprint();
    watch->tell();
    QTRY_COMPARE(wifi->addressText(), QStringLiteral("%1:%2").arg(second).arg(wifi->serverPort()));
    QTRY_COMPARE(browser->pageAddress(),
                 QStringLiteral("https://%1:%2/").arg(second).arg(browser->serverPort()));
    QVERIFY(browser->fingerprint() != fingerprintBefore);

    // The link through the address that went away ends (nothing reaches its peer any more,
    // not even a reset, so only this side can tell); the one through loopback stays.
    if (wifiThroughTheAddress) {
        QTRY_VERIFY(!wifi->currentLink());
        QVERIFY(browser->currentLink());
        QCOMPARE(linkGone.size(), 0);
    } else {
        QTRY_VERIFY(!browser->currentLink());
        QVERIFY(wifi->currentLink());
        QCOMPARE(phoneGone.size(), 0);
    }
    // And the way in serves the new address.
    QVERIFY(wifiThroughTheAddress ? bool(wifiPhone(second)) : bool(browserLink(second)));

    // The link goes: no address a phone could use.
    QVERIFY(ip(QStringLiteral("link del a0")));
    QSignalSpy browserShown(browser, &LinkProvider::addressShown);
    watch->tell();
    QTRY_COMPARE(browserShown.size(), 1);
    QCOMPARE(browserShown.front().front().toString(), PhoneAddress::noneText);
    QCOMPARE(wifi->addressText(), PhoneAddress::noneText);
    QCOMPARE(browser->pageAddress(), QString());
    QCOMPARE(browser->pairingAddress(), QString());
}

QTEST_GUILESS_MAIN(TestAddressFollowing)
#include "tst_addressfollowing.moc"
