#include "VideoFrame.h"

#include <QTest>

class TestVideoFrame : public QObject
{
    Q_OBJECT

private slots:
    void header_readBackAsWritten_data();
    void header_readBackAsWritten();
    void notAVideoFrame_hasNoHeader_data();
    void notAVideoFrame_hasNoHeader();
};

void TestVideoFrame::header_readBackAsWritten_data()
{
    QTest::addColumn<bool>("keyFrame");
    QTest::addColumn<quint32>("sequence");
    QTest::addColumn<quint64>("timestampUs");
    QTest::addColumn<bool>("refining");
    QTest::newRow("first key frame") << true << 0u << quint64(0) << false;
    QTest::newRow("delta") << false << 41u << quint64(683'333) << false;
    QTest::newRow("sharpening") << false << 42u << quint64(700'000) << true;
    QTest::newRow("largest numbers")
        << false << 0xffffffffu << quint64(0xffffffffffffffffULL) << true;
}

void TestVideoFrame::header_readBackAsWritten()
{
    QFETCH(bool, keyFrame);
    QFETCH(quint32, sequence);
    QFETCH(quint64, timestampUs);
    QFETCH(bool, refining);
    const QByteArray accessUnit("\x00\x00\x00\x01\x65\x88", 6);
    const QByteArray frame =
        VideoFrame::build({keyFrame, sequence, timestampUs, refining}, accessUnit);
    QCOMPARE(frame.size(), VideoFrame::headerSize + accessUnit.size());
    QVERIFY(frame.startsWith("H264"));
    QCOMPARE(frame.mid(VideoFrame::headerSize), accessUnit);
    const std::optional<VideoFrame::Header> header = VideoFrame::readHeader(frame);
    QVERIFY(header);
    QCOMPARE(header->keyFrame, keyFrame);
    QCOMPARE(header->sequence, sequence);
    QCOMPARE(header->timestampUs, timestampUs);
    QCOMPARE(header->refining, refining);
    QCOMPARE(quint8(frame[4]), quint8((keyFrame ? 1 : 0) | (refining ? 2 : 0)));
}

void TestVideoFrame::notAVideoFrame_hasNoHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("a JPEG frame") << QByteArray("IMG:\x00\x00\x00\x02\xff\xd8", 10);
    QTest::newRow("a header with nothing behind it")
        << VideoFrame::build({true, 1, 2}, QByteArray("x")).left(VideoFrame::headerSize);
    QTest::newRow("a tag alone") << QByteArray("H264");
}

void TestVideoFrame::notAVideoFrame_hasNoHeader()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!VideoFrame::readHeader(bytes));
    // Nothing is built around nothing.
    QVERIFY(VideoFrame::build({true, 0, 0}, QByteArray()).isEmpty());
}

QTEST_GUILESS_MAIN(TestVideoFrame)
#include "tst_videoframe.moc"
