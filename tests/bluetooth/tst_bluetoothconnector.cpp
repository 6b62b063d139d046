// BluetoothConnector's decisions without a radio: which device it goes for, what it says, and what
// it logs for a discovered device.

#include "BluetoothConnector.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QTest>

// No discovery is started here: the static helpers are called directly, and the discovery handler
// is invoked by hand with a made-up device.
class TestBluetoothConnector : public QObject
{
    Q_OBJECT

private slots:
    void isTargetDevice_data();
    void isTargetDevice();
    void greeting_isThirtyBytesWithoutTerminator();
    void otherDevice_isOnlyLogged();
};

void TestBluetoothConnector::isTargetDevice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("target");

    // The one name that matches; each row below changes it in case, length or surrounding text and
    // must be rejected.
    QTest::newRow("exact") << QStringLiteral("Redmi Note 11S") << true;
    QTest::newRow("lower-case s") << QStringLiteral("Redmi Note 11s") << false;
    QTest::newRow("all capitals") << QStringLiteral("REDMI NOTE 11S") << false;
    QTest::newRow("prefix") << QStringLiteral("My Redmi Note 11S") << false;
    QTest::newRow("suffix") << QStringLiteral("Redmi Note 11S Pro") << false;
    QTest::newRow("trailing blank") << QStringLiteral("Redmi Note 11S ") << false;
    QTest::newRow("shorter") << QStringLiteral("Redmi Note 11") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestBluetoothConnector::isTargetDevice()
{
    QFETCH(QString, name);
    QFETCH(bool, target);
    QCOMPARE(BluetoothConnector::isTargetDevice(name), target);
}

void TestBluetoothConnector::greeting_isThirtyBytesWithoutTerminator()
{
    const QByteArray greeting = BluetoothConnector::greeting();
    QCOMPARE(greeting, QByteArray("Hello from Qt C++ Application!"));
    // QByteArray does not count its own closing NUL, so an added line feed would show up here as
    // 31.
    QCOMPARE(greeting.size(), 30);
}

namespace {
// A message handler is a plain function and cannot capture, so the target list is reached through
// this pointer; null means nothing is collected.
QStringList *capturedLog = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (capturedLog)
        capturedLog->append(message);
    // Passes the message on, so the test framework's own handler still sees it.
    previousHandler(type, context, message);
}
} // namespace

void TestBluetoothConnector::otherDevice_isOnlyLogged()
{
    BluetoothConnector connector;
    const QBluetoothDeviceInfo device(QBluetoothAddress(QStringLiteral("AA:BB:CC:DD:EE:FF")),
                                      QStringLiteral("Redmi Note 11s"), 0x5a020c);
    QStringList log;
    capturedLog = &log;
    previousHandler = qInstallMessageHandler(captureMessage);
    // Called by name through the meta-object, where a wrong name or signature shows only as false,
    // hence the check of invoked. Both objects live in this thread, so the slot has finished when
    // the call returns.
    const bool invoked = QMetaObject::invokeMethod(&connector, "onDeviceDiscovered",
                                                   Q_ARG(QBluetoothDeviceInfo, device));
    // Undone before the checks, because a failing check returns at once and would leave
    // capturedLog pointing at a dead local list.
    qInstallMessageHandler(previousHandler);
    capturedLog = nullptr;

    QVERIFY(invoked);
    // Comparing the whole list also proves that nothing beyond the discovery line was logged for a
    // name that differs from the target in one letter's case.
    QCOMPARE(log, QStringList{"Found device: Redmi Note 11s [AA:BB:CC:DD:EE:FF]"});
}

QTEST_GUILESS_MAIN(TestBluetoothConnector)
#include "tst_bluetoothconnector.moc"
