// The line reader on its own, over an in-memory device, for the cases where the exact grouping of
// bytes into reads matters.

#include "BluetoothLineReader.h"

#include <QBuffer>
#include <QTest>

class TestBluetoothLineReader : public QObject
{
    Q_OBJECT

private slots:
    void decodeLine_data();
    void decodeLine();
    void readLines_longLineWithItsLineFeed_passesWhole();
    void readLines_unterminatedTail_keptUpToLimitDroppedBeyond_data();
    void readLines_unterminatedTail_keptUpToLimitDroppedBeyond();
    void readLines_handlerReleasingDevice_stopsAtOnce();
};

void TestBluetoothLineReader::decodeLine_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("expected");

    QTest::newRow("LF") << QByteArray("abc\n") << QStringLiteral("abc");
    QTest::newRow("CR LF") << QByteArray("abc\r\n") << QStringLiteral("abc");
    QTest::newRow("two CRs") << QByteArray("a\r\r\n") << QStringLiteral("a\r");
    QTest::newRow("CR without LF") << QByteArray("a\r") << QStringLiteral("a");
    QTest::newRow("LF CR order kept") << QByteArray("a\n\r\n") << QStringLiteral("a\n");
    QTest::newRow("blanks kept") << QByteArray(" a \t\n") << QStringLiteral(" a \t");
    QTest::newRow("empty") << QByteArray("\n") << QString();
    QTest::newRow("NUL kept") << QByteArray("a\0b\n", 4) << QString::fromUtf8("a\0b", 3);
    QTest::newRow("stray continuation byte")
        << QByteArray("a\x80\n") << QStringLiteral("a") + QChar(QChar::ReplacementCharacter);
}

void TestBluetoothLineReader::decodeLine()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, expected);
    QCOMPARE(BluetoothLineReader::decodeLine(raw), expected);
}

void TestBluetoothLineReader::readLines_longLineWithItsLineFeed_passesWhole()
{
    QByteArray data(10000, 'z');
    data += "\nrest";
    QBuffer device(&data);
    QVERIFY(device.open(QIODevice::ReadOnly));

    QStringList lines;
    BluetoothLineReader::readLines(device, [&](const QString &line) {
        lines << line;
        return true;
    });
    QCOMPARE(lines, QStringList{QString(10000, QLatin1Char('z'))});
    QCOMPARE(device.bytesAvailable(), qint64(4));
}

void TestBluetoothLineReader::readLines_unterminatedTail_keptUpToLimitDroppedBeyond_data()
{
    QTest::addColumn<int>("tail");
    QTest::addColumn<qint64>("kept");

    const int limit = int(BluetoothLineReader::maxUnterminatedBytes);
    QTest::newRow("short") << 5 << qint64(5);
    QTest::newRow("at the limit") << limit << qint64(limit);
    QTest::newRow("one over") << limit + 1 << qint64(0);
    QTest::newRow("far over") << 5 * limit << qint64(0);
}

void TestBluetoothLineReader::readLines_unterminatedTail_keptUpToLimitDroppedBeyond()
{
    QFETCH(int, tail);
    QFETCH(qint64, kept);

    QByteArray data = "first\n" + QByteArray(tail, 'q');
    QBuffer device(&data);
    QVERIFY(device.open(QIODevice::ReadOnly));

    QStringList lines;
    BluetoothLineReader::readLines(device, [&](const QString &line) {
        lines << line;
        return true;
    });
    QCOMPARE(lines, QStringList{"first"});
    QCOMPARE(device.bytesAvailable(), kept);

    // Whatever comes next begins a new line once the tail was dropped.
    data.append("\nnext\n");
    BluetoothLineReader::readLines(device, [&](const QString &line) {
        lines << line;
        return true;
    });
    QStringList expected{"first"};
    if (kept > 0)
        expected << QString(tail, QLatin1Char('q'));
    expected << "next";
    QCOMPARE(lines, expected);
}

void TestBluetoothLineReader::readLines_handlerReleasingDevice_stopsAtOnce()
{
    QByteArray data("one\ntwo\nthree\n" + QByteArray(20000, 'x'));
    QBuffer device(&data);
    QVERIFY(device.open(QIODevice::ReadOnly));

    QStringList lines;
    BluetoothLineReader::readLines(device, [&](const QString &line) {
        lines << line;
        return line != QLatin1String("two");
    });
    QCOMPARE(lines, (QStringList{"one", "two"}));
    // Nothing more was read or dropped after the release.
    QCOMPARE(device.bytesAvailable(), qint64(6 + 20000));
}

QTEST_GUILESS_MAIN(TestBluetoothLineReader)
#include "tst_bluetoothlinereader.moc"
