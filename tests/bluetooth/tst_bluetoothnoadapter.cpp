// The real Qt Bluetooth stack on a machine without an adapter (and without bluetoothd), and the
// stack of a build whose toolkit has no Bluetooth: the server must take the same path on both.

#include "BluetoothServer.h"
#include "NoAdapterBluetoothStack.h"

#include <QSignalSpy>
#include <QTest>

class TestBluetoothNoAdapter : public QObject
{
    Q_OBJECT

private slots:
    void startServer_withoutAdapter_oneWarningNoIdAndHarmlessTeardown_data();
    void startServer_withoutAdapter_oneWarningNoIdAndHarmlessTeardown();
};

void TestBluetoothNoAdapter::startServer_withoutAdapter_oneWarningNoIdAndHarmlessTeardown_data()
{
    QTest::addColumn<bool>("toolkitWithoutBluetooth");
    QTest::newRow("Qt Bluetooth, no adapter present") << false;
    QTest::newRow("build without Qt Bluetooth") << true;
}

void TestBluetoothNoAdapter::startServer_withoutAdapter_oneWarningNoIdAndHarmlessTeardown()
{
    QFETCH(bool, toolkitWithoutBluetooth);
    // Qt's BlueZ backend reports the missing daemon itself, partly on its own logging categories
    // and partly on the default one. Those reports are Qt's; any other warning, including a second
    // one of ours, fails the test.
    int ourWarnings = 0;
    static int *counter = nullptr;
    counter = &ourWarnings;
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            const bool fromQtBluetooth =
                (context.category && QByteArray(context.category).startsWith("qt.bluetooth")) ||
                message.startsWith(QLatin1String("Cannot find a compatible running Bluez"));
            if (type == QtWarningMsg && !fromQtBluetooth)
                ++*counter;
            previous(type, context, message);
        });

    auto server =
        toolkitWithoutBluetooth
            ? std::make_unique<BluetoothServer>(std::make_unique<NoAdapterBluetoothStack>())
            : std::make_unique<BluetoothServer>();
    QSignalSpy ids(server.get(), &BluetoothServer::displayBluetoothID);
    QSignalSpy opened(server.get(), &BluetoothServer::linkOpened);

    QTest::ignoreMessage(QtWarningMsg, "No Bluetooth adapter found or adapter is disabled.");
    server->startServer();
    QCOMPARE(ids.count(), 0);

    server->stopServer();
    server->stopServer();
    server.reset();
    qInstallMessageHandler(previous);

    QCOMPARE(ourWarnings, 1);
    QCOMPARE(opened.count(), 0);
}

QTEST_GUILESS_MAIN(TestBluetoothNoAdapter)
#include "tst_bluetoothnoadapter.moc"
