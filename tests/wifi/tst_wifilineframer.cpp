/*
 * Feeds WifiLineFramer chunks of bytes as a socket might deliver them and checks which lines come
 * out and how much stays buffered. A line ends at a line feed, is trimmed of ASCII blanks and is
 * dropped when empty; one over the limit is refused whole, through its line feed, even when that
 * comes in a later chunk. The caller's pattern is to append a chunk, then call nextLine() until it
 * returns nothing.
 */
#include "WifiLineFramer.h"

#include <QTest>

using Chunks = QList<QByteArray>;
using Lines = QList<QByteArray>;

class TestWifiLineFramer : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void clear_duringLines_stopsTheRest();
    void manyShortLinesInOneRead_allTaken();
};

void TestWifiLineFramer::framing_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Lines>("expected");
    // Bytes still buffered after the last chunk: an unfinished line counts, a refused one leaves
    // nothing.
    QTest::addColumn<qsizetype>("leftOver");

    const QByteArray limit(WifiLineFramer::maxLineBytes, 'x');

    QTest::newRow("crlf") << Chunks{"MOUSE:1,2\r\n"} << Lines{"MOUSE:1,2"} << qsizetype(0);
    QTest::newRow("ascii blanks both ends")
        << Chunks{" \t\v\fKEY:ENTER \t\r\n"} << Lines{"KEY:ENTER"} << qsizetype(0);
    QTest::newRow("inner blanks kept")
        << Chunks{"TEXT:a  b\n"} << Lines{"TEXT:a  b"} << qsizetype(0);
    QTest::newRow("empty and blank lines dropped")
        << Chunks{"\n\r\n \t \nA\n\n"} << Lines{"A"} << qsizetype(0);
    QTest::newRow("three in one read")
        << Chunks{"A\nB\nC\n"} << Lines{"A", "B", "C"} << qsizetype(0);
    QTest::newRow("split over two reads")
        << Chunks{"MOUSE:", "10,-4\n"} << Lines{"MOUSE:10,-4"} << qsizetype(0);
    // "A\r" waits without a line feed; the next chunk ends it, the carriage return is trimmed, and
    // the "B" behind it is the one byte left.
    QTest::newRow("split after cr") << Chunks{"A\r", "\nB"} << Lines{"A"} << qsizetype(1);
    QTest::newRow("unterminated tail kept") << Chunks{"A\nBC"} << Lines{"A"} << qsizetype(2);
    QTest::newRow("8192-byte line in two reads passes")
        << Chunks{limit, "\n"} << Lines{limit} << qsizetype(0);
    QTest::newRow("8192 unterminated, then one byte more: refused whole, next line kept")
        << Chunks{limit, "y\n", "z\n"} << Lines{"z"} << qsizetype(0);
    QTest::newRow("8193 unterminated: its tail in the next read is refused too")
        << Chunks{limit + "x", "BTN:RIGHT\n", "z\n"} << Lines{"z"} << qsizetype(0);
    // "A" is complete and comes out. The 8193 bytes after it are refused, "B" still belongs to
    // them because no line feed came between, and "C" is the first line after.
    QTest::newRow("over-long line after complete lines: refused through its line feed")
        << Chunks{"A\n" + limit + "x", "B\nC\n"} << Lines{"A", "C"} << qsizetype(0);
    QTest::newRow("10000-byte line with its line feed in one read: refused whole")
        << Chunks{QByteArray(10000, 'z') + "\nnext\n"} << Lines{"next"} << qsizetype(0);
    // 3 blanks and 8192 bytes make 8195, over the limit, although trimming would bring the line
    // back to 8192.
    QTest::newRow("limit counts the bytes before trimming")
        << Chunks{"   " + limit + "\n", "ok\n"} << Lines{"ok"} << qsizetype(0);
    QTest::newRow("nul bytes are not white space")
        << Chunks{QByteArray("\0A\0\n", 4)} << Lines{QByteArray("\0A\0", 3)} << qsizetype(0);
    QTest::newRow("invalid utf-8 passed as bytes")
        << Chunks{"\xff\xfe\xc3\n"} << Lines{"\xff\xfe\xc3"} << qsizetype(0);
}

void TestWifiLineFramer::framing()
{
    QFETCH(Chunks, chunks);
    QFETCH(Lines, expected);
    QFETCH(qsizetype, leftOver);

    WifiLineFramer framer;
    Lines lines;
    for (const QByteArray &chunk : chunks) {
        framer.append(chunk);
        while (auto line = framer.nextLine())
            lines.append(*line);
        // Holds only once nextLine() has returned nothing; straight after append() the buffer may
        // contain a whole chunk of any size.
        QVERIFY(framer.bufferedSize() <= WifiLineFramer::maxLineBytes);
    }
    QCOMPARE(lines, expected);
    QCOMPARE(framer.bufferedSize(), leftOver);
}

void TestWifiLineFramer::clear_duringLines_stopsTheRest()
{
    WifiLineFramer framer;
    framer.append("A\nB\nC");
    QCOMPARE(framer.nextLine(), std::optional<QByteArray>("A"));
    framer.clear();
    QCOMPARE(framer.nextLine(), std::nullopt);
    QCOMPARE(framer.bufferedSize(), 0);

    // Coming out as "D" and not "CD" shows that clear() also dropped the unfinished "C".
    framer.append("D\n");
    QCOMPARE(framer.nextLine(), std::optional<QByteArray>("D"));
}

void TestWifiLineFramer::manyShortLinesInOneRead_allTaken()
{
    // Lines are taken by offset, not by removing each from the front: 200,000 lines in one read
    // must come out complete and in order.
    QByteArray read;
    constexpr int count = 200000;
    for (int i = 0; i < count; ++i)
        read += QByteArray::number(i) + '\n';

    WifiLineFramer framer;
    // About 1.29 MB in a single chunk: the limit applies to a line, not to the size of a read.
    framer.append(read);
    int next = 0;
    while (auto line = framer.nextLine()) {
        QCOMPARE(*line, QByteArray::number(next));
        ++next;
    }
    QCOMPARE(next, count);
    QCOMPARE(framer.bufferedSize(), 0);
}

QTEST_GUILESS_MAIN(TestWifiLineFramer)
#include "tst_wifilineframer.moc"
