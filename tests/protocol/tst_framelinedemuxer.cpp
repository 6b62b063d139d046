/*
 * Feeds hand-built byte streams to a demuxer and checks the lines, length-prefixed frames and
 * errors that come out, along with the number of bytes it keeps back. The table rows go through
 * demux, which appends a whole stream in one call; a separate test appends a longer stream byte by
 * byte and expects the same items. Both empty the demuxer through drain, whose short strings make
 * the results easy to compare.
 */
#include "FrameLineDemuxer.h"
#include "ScreenFrame.h"

#include <QTest>

using Kind = FrameLineDemuxer::Item::Kind;

// A frame as the server writes it; an empty one only as a reader can meet it on the wire.
static QByteArray frame(const QByteArray &jpeg)
{
    // ScreenFrame::build returns nothing for an empty JPEG, so the tag and a zero length of four
    // bytes are joined by hand.
    if (jpeg.isEmpty())
        return QByteArray(ScreenFrame::tag) + QByteArray(4, '\0');
    return ScreenFrame::build(jpeg);
}

// Items rendered as text so a table can state them: "L:<line>", "F:<bytes>", "E".
static QStringList drain(FrameLineDemuxer &demuxer)
{
    QStringList items;
    // An incomplete item ends the loop and stays buffered. An error has to be reported once and
    // then cleared, or this loop would not end.
    while (auto item = demuxer.next()) {
        switch (item->kind) {
        case Kind::Line:
            items.append("L:" + QString::fromLatin1(item->data));
            break;
        case Kind::Frame:
            items.append("F:" + QString::fromLatin1(item->data));
            break;
        case Kind::Error:
            items.append("E");
            break;
        }
    }
    return items;
}

class TestFrameLineDemuxer : public QObject
{
    Q_OBJECT

private slots:
    void demux_data();
    void demux();
    void byteByByte_sameItems();
};

void TestFrameLineDemuxer::demux_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<qsizetype>("leftOver");

    QTest::newRow("line") << QByteArray("SERVER_READY\n") << QStringList{"L:SERVER_READY"}
                          << qsizetype(0);
    QTest::newRow("crlf line") << QByteArray("A\r\n") << QStringList{"L:A"} << qsizetype(0);
    QTest::newRow("frame between lines")
        << QByteArray("SERVER_READY\n" + frame("jpeg\nbytes") + "SERVER_DISCONNECT\n")
        << QStringList{"L:SERVER_READY", "F:jpeg\nbytes", "L:SERVER_DISCONNECT"} << qsizetype(0);
    // A payload that spells the tag must be skipped by its length, not taken for a new frame.
    QTest::newRow("frames back to back") << QByteArray(frame("a") + frame("IMG:") + frame(""))
                                         << QStringList{"F:a", "F:IMG:", "F:"} << qsizetype(0);
    // 8 header bytes and 6 of payload, less the 2 cut off, leave 12 waiting.
    QTest::newRow("incomplete frame waits")
        << frame("abcdef").chopped(2) << QStringList{} << qsizetype(12);
    QTest::newRow("partial prefix waits") << QByteArray("IM") << QStringList{} << qsizetype(2);
    QTest::newRow("line that starts like the prefix")
        << QByteArray("IM\nIMX\n") << QStringList{"L:IM", "L:IMX"} << qsizetype(0);
    // The error discards the whole buffer: "rest" does not come out as a line, and nothing is left
    // over.
    QTest::newRow("oversized frame length is an error") << QByteArray("IMG:\xff\xff\xff\xff"
                                                                      "rest\n")
                                                        << QStringList{"E"} << qsizetype(0);
    QTest::newRow("endless line is an error")
        << QByteArray(FrameLineDemuxer::maxLineBytes + 1, 'x') << QStringList{"E"} << qsizetype(0);
}

void TestFrameLineDemuxer::demux()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    QFETCH(qsizetype, leftOver);
    FrameLineDemuxer demuxer;
    demuxer.append(stream);
    QCOMPARE(drain(demuxer), expected);
    QCOMPARE(demuxer.bufferedSize(), leftOver);
}

void TestFrameLineDemuxer::byteByByte_sameItems()
{
    const QByteArray stream =
        "SERVER_READY\n" + frame(QByteArray(3000, 'j')) + frame("\n\n") + "SERVER_DISCONNECT\n";
    FrameLineDemuxer whole;
    whole.append(stream);
    const QStringList expected = drain(whole);
    // Two lines and two frames; without this check, two empty lists would pass as equal below.
    QCOMPARE(expected.size(), 4);

    FrameLineDemuxer pieces;
    QStringList items;
    // Draining after each byte makes the demuxer stop and resume at each split, including inside
    // the tag and the length.
    for (char c : stream) {
        pieces.append(QByteArrayView(&c, 1));
        items += drain(pieces);
    }
    QCOMPARE(items, expected);
}

QTEST_GUILESS_MAIN(TestFrameLineDemuxer)
#include "tst_framelinedemuxer.moc"
