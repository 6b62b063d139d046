#include "SendFeed.h"

#include <QTest>

class TestSendFeed : public QObject
{
    Q_OBJECT

private slots:
    void pieces_keepTheOrderAcrossWhatWasAppended_data();
    void pieces_keepTheOrderAcrossWhatWasAppended();
    void pieceBytes_followThePaceWithinBounds();
};

void TestSendFeed::pieces_keepTheOrderAcrossWhatWasAppended_data()
{
    QTest::addColumn<QByteArrayList>("appended");
    QTest::addColumn<int>("most");
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::newRow("one that fits") << QByteArrayList{"abc"} << 8 << QByteArrayList{"abc"};
    QTest::newRow("one cut") << QByteArrayList{"abcdefg"} << 3 << QByteArrayList{"abc", "def", "g"};
    QTest::newRow("several joined")
        << QByteArrayList{"ab", "cd", "ef"} << 5 << QByteArrayList{"abcde", "f"};
    QTest::newRow("a line between frames") << QByteArrayList{"IMG1234", "OK\n", "IMG56"} << 4
                                           << QByteArrayList{"IMG1", "234O", "K\nIM", "G56"};
    QTest::newRow("empty ones skipped")
        << QByteArrayList{"", "ab", "", "c"} << 2 << QByteArrayList{"ab", "c"};
}

void TestSendFeed::pieces_keepTheOrderAcrossWhatWasAppended()
{
    QFETCH(QByteArrayList, appended);
    QFETCH(int, most);
    QFETCH(QByteArrayList, pieces);
    SendFeed feed;
    qint64 total = 0;
    for (const QByteArray &bytes : appended) {
        feed.append(bytes);
        total += bytes.size();
    }
    QCOMPARE(feed.size(), total);
    QByteArrayList taken;
    while (!feed.isEmpty())
        taken.append(feed.take(most));
    QCOMPARE(taken, pieces);
    QCOMPARE(feed.size(), 0);
    QVERIFY(feed.take(most).isEmpty());

    // Cleared halfway, nothing of it is handed out later.
    for (const QByteArray &bytes : appended)
        feed.append(bytes);
    feed.take(1);
    feed.clear();
    QVERIFY(feed.isEmpty());
    feed.append("x");
    QCOMPARE(feed.take(most), QByteArray("x"));
}

void TestSendFeed::pieceBytes_followThePaceWithinBounds()
{
    QCOMPARE(SendFeed::pieceBytes(0), SendFeed::minPieceBytes);
    QCOMPARE(SendFeed::pieceBytes(100 * 1000), SendFeed::minPieceBytes);
    // 40 Mbit/s: what it sends in pieceNs.
    QCOMPARE(SendFeed::pieceBytes(5'000'000), 5'000'000 * SendFeed::pieceNs / 1'000'000'000);
    QCOMPARE(SendFeed::pieceBytes(1'000'000'000), SendFeed::maxPieceBytes);
}

QTEST_APPLESS_MAIN(TestSendFeed)
#include "tst_sendfeed.moc"
