// The Bluetooth transport of the Windows build on its own Winsock listener. Wine has no AF_BTH,
// so the listener's socket code runs over AF_INET on loopback, under the real BluetoothServer,
// with phones of the test's own; the service record is checked field by field, and Windows'
// stack itself shows the no-radio path. Built for Windows and run under Wine.

#include "BluetoothServer.h"
#include "RfcommServiceRecord.h"
#include "WinsockBluetoothListener.h"
#include "WinsockBluetoothStack.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

const QByteArray farewell = QByteArrayLiteral("SERVER_DISCONNECT\n");

// Windows' stack with the radio swapped for loopback: the same listener, over AF_INET.
class LoopbackStack : public BluetoothStack
{
public:
    explicit LoopbackStack(QPointer<WinsockBluetoothListener> *listener) : m_listener(listener) {}

    std::optional<QString> adapterAddress() override { return QStringLiteral("00:1A:7D:DA:71:13"); }
    void makeDiscoverable() override {}
    BluetoothListener *createListener(QObject *parent) override
    {
        auto *listener = new WinsockBluetoothListener(AF_INET, IPPROTO_TCP, parent);
        *m_listener = listener;
        return listener;
    }

private:
    QPointer<WinsockBluetoothListener> *m_listener;
};

// The server, the links it opens and what they receive.
struct Rig
{
    QPointer<WinsockBluetoothListener> listener;
    std::unique_ptr<BluetoothServer> server;
    QList<QPointer<PhoneLink>> links;
    QStringList lines;
    int closed = 0;

    Rig()
    {
        server = std::make_unique<BluetoothServer>(std::make_unique<LoopbackStack>(&listener));
        QObject::connect(server.get(), &LinkProvider::linkOpened, server.get(),
                         [this](PhoneLink *link) {
                             links.append(link);
                             QObject::connect(link, &PhoneLink::lineReceived, link,
                                              [this, link](const QString &line) {
                                                  lines << line;
                                                  if (line == QLatin1String("DISCONNECT"))
                                                      link->drop();
                                              });
                             QObject::connect(link, &PhoneLink::closed, link, [this] { ++closed; });
                         });
    }
    PhoneLink *link() const { return server->currentLink(); }
};

bool start(Rig &rig)
{
    rig.server->startServer();
    return rig.listener && rig.listener->serverPort() != 0;
}

// A phone that connected and greeted; its greeting is handed on like any line.
std::unique_ptr<QTcpSocket> connectPhone(Rig &rig)
{
    const qsizetype before = rig.links.size();
    auto phone = std::make_unique<QTcpSocket>();
    phone->connectToHost(QHostAddress::LocalHost, rig.listener->serverPort());
    if (!phone->waitForConnected(5000))
        return nullptr;
    phone->write("CLIENT_HELLO\n");
    if (!QTest::qWaitFor(
            [&] {
                return rig.links.size() == before + 1 && rig.lines == QStringList{"CLIENT_HELLO"};
            },
            5000))
        return nullptr;
    rig.lines.clear();
    return phone;
}

} // namespace

class TestWineBluetooth : public QObject
{
    Q_OBJECT

private slots:
    void serviceRecord_serialPortClassNameAndChannel_data();
    void serviceRecord_serialPortClassNameAndChannel();
    void windowsStack_withoutRadio_hasNoAdapterAndNoRfcomm();
    void hello_thenLinesBothWays();
    void secondPhone_isRefusedWhileFirstKeepsWorking();
    void dropFromLineHandler_stopsLaterLines();
    void phoneVanishing_closesLinkAndAllowsNextPhone_data();
    void phoneVanishing_closesLinkAndAllowsNextPhone();
    void stopServer_sendsFarewellThenNobodyListens();
};

void TestWineBluetooth::serviceRecord_serialPortClassNameAndChannel_data()
{
    QTest::addColumn<quint64>("address");
    QTest::addColumn<quint32>("channel");
    QTest::newRow("first channel") << quint64(0x001A7DDA7113) << quint32(1);
    QTest::newRow("last channel") << quint64(0xFFEEDDCCBBAA) << quint32(30);
}

void TestWineBluetooth::serviceRecord_serialPortClassNameAndChannel()
{
    QFETCH(quint64, address);
    QFETCH(quint32, channel);
    SOCKADDR_BTH local{};
    local.addressFamily = AF_BTH;
    local.btAddr = address;
    local.port = channel;
    const RfcommServiceRecord record(local);
    const WSAQUERYSETW &set = record.querySet();

    QCOMPARE(set.dwSize, DWORD(sizeof(WSAQUERYSETW)));
    QCOMPARE(QString::fromWCharArray(set.lpszServiceInstanceName),
             QStringLiteral("Qt PC Bluetooth Server"));
    QVERIFY(set.lpServiceClassId);
    // 00001101-0000-1000-8000-00805F9B34FB: the Serial Port class, 0x1101 on the Bluetooth base.
    const GUID &serviceClass = *set.lpServiceClassId;
    QCOMPARE(serviceClass.Data1, 0x00001101ul);
    QCOMPARE(serviceClass.Data2, 0x0000);
    QCOMPARE(serviceClass.Data3, 0x1000);
    const unsigned char base[8] = {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(serviceClass.Data4), 8),
             QByteArray(reinterpret_cast<const char *>(base), 8));
    QCOMPARE(set.dwNameSpace, DWORD(NS_BTH));
    QCOMPARE(set.dwNumberOfCsAddrs, DWORD(1));
    QVERIFY(set.lpcsaBuffer);
    const CSADDR_INFO &where = set.lpcsaBuffer[0];
    QCOMPARE(where.iSocketType, SOCK_STREAM);
    QCOMPARE(where.iProtocol, int(BTHPROTO_RFCOMM));
    QCOMPARE(where.LocalAddr.iSockaddrLength, int(sizeof(SOCKADDR_BTH)));
    const auto *published = reinterpret_cast<const SOCKADDR_BTH *>(where.LocalAddr.lpSockaddr);
    QCOMPARE(published->addressFamily, USHORT(AF_BTH));
    QCOMPARE(quint64(published->btAddr), address);
    QCOMPARE(quint32(published->port), channel);
    // Nothing else asked of the name space.
    QCOMPARE(set.lpszComment, nullptr);
    QCOMPARE(set.dwNumberOfProtocols, DWORD(0));
}

void TestWineBluetooth::windowsStack_withoutRadio_hasNoAdapterAndNoRfcomm()
{
    WinsockBluetoothStack stack;
    QCOMPARE(stack.adapterAddress(), std::nullopt);
    stack.makeDiscoverable(); // nothing to make discoverable; must not fail
    std::unique_ptr<BluetoothListener> listener(stack.createListener(nullptr));
    QVERIFY(!listener->listen());
    QCOMPARE(listener->serverPort(), quint16(0));
    QCOMPARE(listener->nextPendingLink(), nullptr);
    // WSAEPROTONOSUPPORT: no RFCOMM in Wine's Winsock.
    QCOMPARE(listener->errorName(), QStringLiteral("Winsock error 10043"));

    // The server on it: the no-adapter warning, and no address for the window, which keeps
    // "MAC: Offline".
    BluetoothServer server(std::make_unique<WinsockBluetoothStack>());
    QSignalSpy shown(&server, &BluetoothServer::displayBluetoothID);
    QTest::ignoreMessage(QtWarningMsg, "No Bluetooth adapter found or adapter is disabled.");
    QVERIFY(!server.startServer());
    QCOMPARE(shown.count(), 0);
}

void TestWineBluetooth::hello_thenLinesBothWays()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    QCOMPARE(rig.link()->peer(), QStringLiteral("127.0.0.1"));

    rig.link()->sendLine("SERVER_READY");
    QTRY_COMPARE(phone->bytesAvailable(), qint64(13));
    QCOMPARE(phone->readAll(), QByteArray("SERVER_READY\n"));

    // Lines cut wherever the bytes were split, CR LF or LF.
    phone->write("MOUSE:1");
    QVERIFY(phone->waitForBytesWritten(5000));
    phone->write(",2\r\nTEXT:\xc3\xa9t\xc3\xa9\nKEY:ENTER\n");
    QTRY_COMPARE(rig.lines, (QStringList{"MOUSE:1,2", QStringLiteral("TEXT:été"), "KEY:ENTER"}));

    // A reply larger than one send, whole and in order.
    const QByteArray big(200000, 'x');
    rig.link()->sendLine(big);
    QByteArray got;
    QVERIFY(QTest::qWaitFor(
        [&] {
            got += phone->readAll();
            return got.size() >= big.size() + 1;
        },
        15000));
    QCOMPARE(got, big + '\n');
}

void TestWineBluetooth::secondPhone_isRefusedWhileFirstKeepsWorking()
{
    Rig rig;
    QVERIFY(start(rig));
    auto first = connectPhone(rig);
    QVERIFY(first);
    QSignalSpy firstGone(first.get(), &QTcpSocket::disconnected);

    QTest::ignoreMessage(QtWarningMsg, "Rejecting duplicate client connection from: 127.0.0.1");
    QTcpSocket second;
    QSignalSpy secondGone(&second, &QTcpSocket::disconnected);
    second.connectToHost(QHostAddress::LocalHost, rig.listener->serverPort());
    QVERIFY(second.waitForConnected(5000));
    second.write("CLIENT_HELLO\n");
    QTRY_COMPARE(secondGone.count(), 1);
    QCOMPARE(second.readAll(), QByteArray());
    QCOMPARE(rig.links.size(), 1);

    first->write("still here\n");
    QTRY_COMPARE(rig.lines, QStringList{"still here"});
    rig.link()->sendLine("SERVER_READY");
    QTRY_COMPARE(first->bytesAvailable(), qint64(13));
    QCOMPARE(firstGone.count(), 0);
}

// Dropped from inside the handler of one of its lines, while the rest of the read is unread.
void TestWineBluetooth::dropFromLineHandler_stopsLaterLines()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    QSignalSpy phoneGone(phone.get(), &QTcpSocket::disconnected);
    phone->write("KEY:A\nDISCONNECT\nKEY:B\nKEY:C\n");
    QTRY_COMPARE(phoneGone.count(), 1);
    QCOMPARE(rig.lines, (QStringList{"KEY:A", "DISCONNECT"}));
    QCOMPARE(rig.closed, 1);
    QCOMPARE(phone->readAll(), QByteArray()); // no farewell on this path
}

void TestWineBluetooth::phoneVanishing_closesLinkAndAllowsNextPhone_data()
{
    QTest::addColumn<bool>("abort");
    QTest::newRow("closes its side") << false;
    QTest::newRow("resets the connection") << true;
}

void TestWineBluetooth::phoneVanishing_closesLinkAndAllowsNextPhone()
{
    QFETCH(bool, abort);
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    if (abort)
        phone->abort();
    else
        phone->disconnectFromHost();
    QTRY_COMPARE(rig.closed, 1);
    QCOMPARE(rig.link(), nullptr);

    auto next = connectPhone(rig);
    QVERIFY(next);
    rig.link()->sendLine("SERVER_READY");
    QTRY_COMPARE(next->bytesAvailable(), qint64(13));
}

void TestWineBluetooth::stopServer_sendsFarewellThenNobodyListens()
{
    Rig rig;
    QVERIFY(start(rig));
    auto phone = connectPhone(rig);
    QVERIFY(phone);
    const quint16 port = rig.listener->serverPort();

    QByteArray seenAtClose;
    connect(phone.get(), &QTcpSocket::disconnected, this, [&] { seenAtClose += phone->readAll(); });
    rig.server->stopServer();
    QTRY_COMPARE(seenAtClose, farewell);
    QCOMPARE(rig.closed, 1);
    QVERIFY(!rig.listener);

    QTcpSocket late;
    QSignalSpy refused(&late, &QTcpSocket::errorOccurred);
    late.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(refused.count(), 1);
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
}

QTEST_GUILESS_MAIN(TestWineBluetooth)
#include "tst_wine_bluetooth.moc"
