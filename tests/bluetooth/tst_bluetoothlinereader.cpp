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
    void readFrom_lineCap_data();
    void readFrom_lineCap();
    void readFrom_handlerReleasingDevice_stopsAtOnce();

private:
    static QStringList feed(BluetoothLineReader &reader, QByteArray &stream, QBuffer &device,
                            const QByteArrayList &pieces);
};

void TestBluetoothLineReader::decodeLine_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("expected");

    QTest::newRow("LF") << QByteArray("abc\n") << QStringLiteral("abc");
    QTest::newRow("CR LF") << QByteArray("abc\r\n") << QStringLiteral("abc");
    // At most one line feed and then one carriage return come off the end, so the inner carriage
    // return survives.
    QTest::newRow("two CRs") << QByteArray("a\r\r\n") << QStringLiteral("a\r");
    QTest::newRow("CR without LF") << QByteArray("a\r") << QStringLiteral("a");
    // The final LF goes, then the CR before it, and stripping stops there: "a\n\r\n" becomes
    // "a\n".
    QTest::newRow("LF CR order kept") << QByteArray("a\n\r\n") << QStringLiteral("a\n");
    QTest::newRow("blanks kept") << QByteArray(" a \t\n") << QStringLiteral(" a \t");
    QTest::newRow("empty") << QByteArray("\n") << QString();
    // The explicit lengths are needed because a plain C string would end at the NUL.
    QTest::newRow("NUL kept") << QByteArray("a\0b\n", 4) << QString::fromUtf8("a\0b", 3);
    // 0x80 cannot start a UTF-8 sequence, so it decodes to a single replacement character instead
    // of losing the line.
    QTest::newRow("stray continuation byte")
        << QByteArray("a\x80\n") << QStringLiteral("a") + QChar(QChar::ReplacementCharacter);
}

void TestBluetoothLineReader::decodeLine()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, expected);
    QCOMPARE(BluetoothLineReader::decodeLine(raw), expected);
}

// Appends each piece to the array behind the open device and lets the reader drain it before the
// next one, so the pieces decide how the bytes are grouped into reads. A buffer above the cap
// yields a marker list that matches no expected result.
QStringList TestBluetoothLineReader::feed(BluetoothLineReader &reader, QByteArray &stream,
                                          QBuffer &device, const QByteArrayList &pieces)
{
    QStringList lines;
    for (const QByteArray &piece : pieces) {
        // QBuffer keeps its read position, so only the bytes of this piece are new to the reader.
        stream.append(piece);
        reader.readFrom(device, [&](const QString &line) {
            lines << line;
            return true;
        });
        if (reader.bufferedSize() > BluetoothLineReader::maxLineBytes)
            return {QStringLiteral("buffer over the cap")};
    }
    return lines;
}

void TestBluetoothLineReader::readFrom_lineCap_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QStringList>("expected");

    const int limit = int(BluetoothLineReader::maxLineBytes);
    const QByteArray atLimit(limit, 'q');
    QTest::newRow("short tail kept for later")
        << QByteArrayList{"first\nsec", "ond\n"} << QStringList{"first", "second"};
    // The line feed does not count: 100 bytes plus the remaining limit - 100 make exactly the cap,
    // and the line passes.
    QTest::newRow("a line at the cap passes, split or not")
        << QByteArrayList{atLimit.left(100), atLimit.mid(100) + "\n"}
        << QStringList{QString::fromLatin1(atLimit)};
    QTest::newRow("one byte over in one piece: refused whole")
        << QByteArrayList{atLimit + "q\nnext\n"} << QStringList{"next"};
    // The tail looks like a line of its own, yet belongs to the refused one. A reader that merely
    // emptied its buffer at the cap would hand it out.
    QTest::newRow("over the cap, its tail in a later piece: refused too")
        << QByteArrayList{atLimit + "q", "BTN:RIGHT\n", "next\n"} << QStringList{"next"};
    // After the first piece the line may still be valid; the "q" makes it limit + 1 bytes, so the
    // bytes already held must go too.
    QTest::newRow("head at the cap, the byte over comes later")
        << QByteArrayList{atLimit, "q\nnext\n"} << QStringList{"next"};
    // Ten times the cap arrives before any line feed, while feed() checks after each piece that
    // the buffer has not grown along.
    QTest::newRow("far over, many pieces")
        << QByteArrayList{QByteArray(5 * limit, 'x'), QByteArray(5 * limit, 'x'), "\nnext\n"}
        << QStringList{"next"};
    // The raw length is limit + 1 before the line feed, so the line is refused even though
    // decoding would have cut it back to the cap.
    QTest::newRow("a carriage return counts toward the cap")
        << QByteArrayList{atLimit + "\r\nnext\n"} << QStringList{"next"};
}

void TestBluetoothLineReader::readFrom_lineCap()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QStringList, expected);
    QByteArray stream;
    QBuffer device(&stream);
    QVERIFY(device.open(QIODevice::ReadOnly));
    BluetoothLineReader reader;
    QCOMPARE(feed(reader, stream, device, pieces), expected);
}

void TestBluetoothLineReader::readFrom_handlerReleasingDevice_stopsAtOnce()
{
    QByteArray data("one\ntwo\nthree\nfour\n");
    QBuffer device(&data);
    QVERIFY(device.open(QIODevice::ReadOnly));

    BluetoothLineReader reader;
    QStringList lines;
    reader.readFrom(device, [&](const QString &line) {
        lines << line;
        // Returning false on "two" lets the device go. The lines "three" and "four" are already
        // available at that moment and must still not be delivered.
        return line != QLatin1String("two");
    });
    QCOMPARE(lines, (QStringList{"one", "two"}));
}

// QBuffer and the reader need no window system, so the test runs on a plain QCoreApplication.
QTEST_GUILESS_MAIN(TestBluetoothLineReader)
#include "tst_bluetoothlinereader.moc"
