// The Bluetooth parts of remote-client that need no Bluetooth stack: choosing the record from an
// SDP answer, the kernel's address layout, the refusals before any link is tried, and the
// tool's command line. Nothing here reaches a radio: every link attempt is turned away locally.
#include "BluetoothServiceFinder.h"
#include "KernelRfcommLink.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothServiceInfo>
#include <QBluetoothUuid>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(QList<QBluetoothServiceInfo>)

namespace {

const QBluetoothAddress pcAddress(QStringLiteral("00:AA:01:00:00:00"));
// No machine has this adapter, so binding to it fails before anything is sent.
const QString missingAdapter = QStringLiteral("00:00:00:00:00:01");

// Copies the items into Qt's own sequence type. A variant holding a plain QVariantList has another
// type, and would not be read as a nested SDP sequence.
QBluetoothServiceInfo::Sequence sequence(const QVariantList &items)
{
    QBluetoothServiceInfo::Sequence result;
    for (const QVariant &item : items)
        result.append(item);
    return result;
}

// Builds a record as an SDP answer would give it: a list of service classes and a list of
// protocols, in which each protocol is a sequence of its own. A negative channel leaves the RFCOMM
// entry out, which makes a record that names no channel.
QBluetoothServiceInfo record(QBluetoothUuid::ServiceClassUuid serviceClass, int rfcommChannel)
{
    QBluetoothServiceInfo info;
    info.setDevice(QBluetoothDeviceInfo(pcAddress, QStringLiteral("PC"), 0));
    info.setServiceName(QStringLiteral("channel %1").arg(rfcommChannel));
    info.setAttribute(QBluetoothServiceInfo::ServiceClassIds,
                      sequence({QVariant::fromValue(QBluetoothUuid(serviceClass))}));
    QBluetoothServiceInfo::Sequence protocols;
    protocols.append(QVariant::fromValue(
        sequence({QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::ProtocolUuid::L2cap))})));
    if (rfcommChannel >= 0)
        protocols.append(QVariant::fromValue(
            sequence({QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::ProtocolUuid::Rfcomm)),
                      QVariant::fromValue(quint8(rfcommChannel))})));
    info.setAttribute(QBluetoothServiceInfo::ProtocolDescriptorList, protocols);
    return info;
}

QBluetoothServiceInfo serialPort(int channel)
{
    return record(QBluetoothUuid::ServiceClassUuid::SerialPort, channel);
}

// An exit code of -1 stands for a tool that did not start, did not finish in time or crashed, so
// it cannot be mistaken for the codes 0, 1 and 2 the tests expect.
struct ToolRun
{
    int exitCode = -1;
    QString output;
};

ToolRun runTool(const QStringList &arguments)
{
    QProcess tool;
    // Both output channels go into one text, so a test can look for a message without knowing
    // which channel carries it.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(REMOTE_CLIENT_PATH), arguments);
    // Also false when the tool could not be started, in which case the kill has nothing to do and
    // the default result is returned.
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromUtf8(tool.readAll())};
}

} // namespace

// Qt Test runs a slot ending in _data first and then the slot of the same name once per row. The
// tests share no state, and those for the tool start a new process for each run.
class TestBluetoothClient : public QObject
{
    Q_OBJECT

private slots:
    void pickSerialPortService_data();
    void pickSerialPortService();
    void toBdaddr_reversesTheBytes();
    void open_refusedLocally_reportsFailureOnly_data();
    void open_refusedLocally_reportsFailureOnly();
    void tool_refusesBadBluetoothArguments_data();
    void tool_refusesBadBluetoothArguments();
    void tool_withMissingAdapter_endsWithConnectionFailure();
    void tool_help_namesTheBluetoothOptions();
};

void TestBluetoothClient::pickSerialPortService_data()
{
    QTest::addColumn<QList<QBluetoothServiceInfo>>("records");
    // Zero can stand for no pick because RFCOMM server channels run from 1 to 30.
    QTest::addColumn<int>("expectedChannel"); // 0: nothing is picked

    using Class = QBluetoothUuid::ServiceClassUuid;
    QTest::newRow("serial port on channel 1") << QList{serialPort(1)} << 1;
    QTest::newRow("serial port on channel 30") << QList{serialPort(30)} << 30;
    QTest::newRow("no records") << QList<QBluetoothServiceInfo>{} << 0;
    QTest::newRow("another class only") << QList{record(Class::ObexObjectPush, 4)} << 0;
    QTest::newRow("serial port without RFCOMM") << QList{serialPort(-1)} << 0;
    // These three rows lie just outside or far beyond the valid range, while the rows for 1 and 30
    // above cover its two ends.
    QTest::newRow("channel 0") << QList{serialPort(0)} << 0;
    QTest::newRow("channel 31") << QList{serialPort(31)} << 0;
    QTest::newRow("channel 255") << QList{serialPort(255)} << 0;
    // The first record has the wrong class and the second an unusable channel, so the search must
    // go on past both. It must then stop at 7 and not take the later 9.
    QTest::newRow("first usable of several")
        << QList{record(Class::ObexObjectPush, 2), serialPort(0), serialPort(7), serialPort(9)}
        << 7;
}

void TestBluetoothClient::pickSerialPortService()
{
    QFETCH(QList<QBluetoothServiceInfo>, records);
    QFETCH(int, expectedChannel);

    const auto picked = BluetoothServiceFinder::pickSerialPortService(records);
    // Compared before the value is used, so a pick that should not exist fails here, and a missing
    // one is not dereferenced below.
    QCOMPARE(picked.has_value(), expectedChannel != 0);
    if (picked) {
        QCOMPARE(picked->serverChannel(), expectedChannel);
        QCOMPARE(picked->device().address(), pcAddress);
    }
}

void TestBluetoothClient::toBdaddr_reversesTheBytes()
{
    // The address has its last byte first here. It does not read the same both ways, so a
    // conversion that kept the order would fail.
    const std::array<quint8, 6> expected{0x02, 0x00, 0x02, 0x01, 0xAA, 0x00};
    QCOMPARE(KernelRfcommLink::toBdaddr(QBluetoothAddress(QStringLiteral("00:AA:01:02:00:02"))),
             expected);
    // A null address becomes six zero bytes.
    QCOMPARE(KernelRfcommLink::toBdaddr(QBluetoothAddress()), (std::array<quint8, 6>{}));
}

void TestBluetoothClient::open_refusedLocally_reportsFailureOnly_data()
{
    QTest::addColumn<QBluetoothServiceInfo>("service");
    // A piece of the failure message that tells the two refusals apart, so a row cannot pass by
    // failing for the other reason.
    QTest::addColumn<QString>("why");

    QTest::newRow("record without a channel") << serialPort(-1) << "names no RFCOMM channel";
    // Either the kernel has no Bluetooth sockets here, or the adapter does not exist: the link
    // ends before it reaches the air.
    QTest::newRow("missing adapter") << serialPort(1) << "cannot";
}

void TestBluetoothClient::open_refusedLocally_reportsFailureOnly()
{
    QFETCH(QBluetoothServiceInfo, service);
    QFETCH(QString, why);

    KernelRfcommLink link{QBluetoothAddress(missingAdapter)};
    // The spies are attached before open(), so a failure signalled during the call is counted as
    // well as one that comes later through the event loop.
    QSignalSpy failed(&link, &RfcommLink::failed);
    QSignalSpy connected(&link, &RfcommLink::connected);
    link.open(service);
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY2(failed.first().first().toString().contains(why),
             qPrintable(failed.first().first().toString()));
    // A refused link must not have announced a connection, and it must have no device left to read
    // from or write to.
    QCOMPARE(connected.count(), 0);
    QCOMPARE(link.device(), nullptr);
    // Closing after a failure has to be possible too, as a caller may do so without knowing how
    // the link ended.
    link.close();
}

void TestBluetoothClient::tool_refusesBadBluetoothArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("not an address") << QStringList{"--bluetooth", "PC"} << "--bluetooth needs";
    // Five bytes instead of six, so the text looks like an address but is not a complete one.
    QTest::newRow("short address")
        << QStringList{"--bluetooth", "00:AA:01:00:00"} << "--bluetooth needs";
    // The adapter has to be given by its address; an interface name such as hci1 is refused, even
    // with a valid device address beside it.
    QTest::newRow("bad adapter") << QStringList{"--bluetooth", pcAddress.toString(),
                                                "--bluetooth-adapter", "hci1"}
                                 << "--bluetooth-adapter needs";
    QTest::newRow("adapter alone")
        << QStringList{"--bluetooth-adapter", missingAdapter} << "goes with --bluetooth";
    QTest::newRow("with --host") << QStringList{"--bluetooth", pcAddress.toString(), "--host",
                                                "127.0.0.1"}
                                 << "cannot be combined";
    QTest::newRow("with --discover")
        << QStringList{"--bluetooth", pcAddress.toString(), "--discover"} << "cannot be combined";
}

void TestBluetoothClient::tool_refusesBadBluetoothArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const ToolRun run = runTool(arguments);
    // Exit code 1 marks refused arguments, as against 2 for a connection that failed. The missing
    // search line shows that the tool stopped before it looked for the service.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.contains(message), qPrintable(run.output));
    QVERIFY2(!run.output.contains(QLatin1String("search:")), qPrintable(run.output));
}

void TestBluetoothClient::tool_withMissingAdapter_endsWithConnectionFailure()
{
    // The arguments are valid, so the tool gets as far as the connection. Its 10 s limit is well
    // below the 30 s of runTool(), so it can end by itself and give its own exit code.
    const ToolRun run = runTool({"--bluetooth", pcAddress.toString(), "--bluetooth-adapter",
                                 missingAdapter, "--connect-timeout", "10000", "MOUSE:1,1"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.output.contains(QLatin1String("error: ")), qPrintable(run.output));
    QVERIFY2(!run.output.contains(QLatin1String("connected:")), qPrintable(run.output));
    // The input line given on the command line must not be reported as sent, since there was no
    // link to carry it.
    QVERIFY2(!run.output.contains(QLatin1String("sent:")), qPrintable(run.output));
}

void TestBluetoothClient::tool_help_namesTheBluetoothOptions()
{
    const ToolRun run = runTool({"--help"});
    QCOMPARE(run.exitCode, 0);
    // Looks for the option texts with their placeholders and for the search line's form, so the
    // help has to change together with these strings.
    for (const char *option : {"--bluetooth <address>", "--bluetooth-adapter <address>",
                               "Serial Port", "search: Serial Port service on <address>"})
        QVERIFY2(run.output.contains(QLatin1String(option)), option);
}

// Runs without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestBluetoothClient)
#include "tst_bluetoothclient.moc"
