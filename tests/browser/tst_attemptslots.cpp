// The bookkeeping of attempts that have proven nothing yet: whose place a newcomer takes, and
// that every place given back can be taken again.

#include "AttemptSlots.h"

#include <QTest>

class TestAttemptSlots : public QObject
{
    Q_OBJECT

private slots:
    void take_displacesTheRightOne_data();
    void take_displacesTheRightOne();
    void release_givesThePlaceBack();
    void addressOf_samePeerSameAddress_data();
    void addressOf_samePeerSameAddress();
};

void TestAttemptSlots::take_displacesTheRightOne_data()
{
    // Attempts taken in turn, each "id@address"; a bound of 2 per address and 4 in all.
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QList<int>>("displaced"); // after each take, -1 for none
    QTest::addColumn<QList<int>>("held");      // at the end, oldest first
    QTest::newRow("room for all") << QStringList{"1@a", "2@b", "3@a", "4@c"}
                                  << QList<int>{-1, -1, -1, -1} << QList<int>{1, 2, 3, 4};
    QTest::newRow("an address over its share loses its own oldest")
        << QStringList{"1@a", "2@b", "3@a", "4@a", "5@a"} << QList<int>{-1, -1, -1, 1, 3}
        << QList<int>{2, 4, 5};
    QTest::newRow("all places taken: the oldest of all goes")
        << QStringList{"1@a", "2@b", "3@c", "4@d", "5@e"} << QList<int>{-1, -1, -1, -1, 1}
        << QList<int>{2, 3, 4, 5};
    QTest::newRow("all taken and the address at its share: its own oldest goes, not another's")
        << QStringList{"1@b", "2@a", "3@c", "4@a", "5@a"} << QList<int>{-1, -1, -1, -1, 2}
        << QList<int>{1, 3, 4, 5};
    QTest::newRow("one address cannot push another out")
        << QStringList{"1@b", "2@a", "3@a", "4@a", "5@a", "6@a", "7@a"}
        << QList<int>{-1, -1, -1, 2, 3, 4, 5} << QList<int>{1, 6, 7};
}

void TestAttemptSlots::take_displacesTheRightOne()
{
    QFETCH(QStringList, taken);
    QFETCH(QList<int>, displaced);
    QFETCH(QList<int>, held);
    AttemptSlots<int> places(2, 4);
    for (qsizetype i = 0; i < taken.size(); ++i) {
        const QStringList parts = taken[i].split('@');
        const std::optional<int> out = places.take(parts[0].toInt(), parts[1]);
        QCOMPARE(out.value_or(-1), displaced[i]);
        QVERIFY(places.size() <= 4);
    }
    const std::vector<int> all = places.takeAll();
    QCOMPARE(QList<int>(all.begin(), all.end()), held);
    QCOMPARE(places.size(), 0);
}

void TestAttemptSlots::release_givesThePlaceBack()
{
    AttemptSlots<int> places(2, 3);
    QVERIFY(!places.take(1, "a"));
    QVERIFY(!places.take(2, "a"));
    QVERIFY(places.release(1));
    QVERIFY(!places.release(1));
    QVERIFY(!places.holds(1));
    QCOMPARE(places.countFrom("a"), 1);
    // The place is free: nobody is pushed out by the next one of the same address.
    QVERIFY(!places.take(3, "a"));
    QVERIFY(!places.take(4, "b"));
    QCOMPARE(places.size(), 3);
    QVERIFY(!places.release(99));
    QCOMPARE(places.take(5, "c").value_or(-1), 2);
}

void TestAttemptSlots::addressOf_samePeerSameAddress_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4") << "192.168.1.20"
                          << "192.168.1.20";
    QTest::newRow("IPv4 on a dual-stack port") << "::ffff:192.168.1.20"
                                               << "192.168.1.20";
    QTest::newRow("IPv6") << "2001:db8::1"
                          << "2001:db8::1";
    QTest::newRow("IPv6 link-local with its interface") << "fe80::1%eth0"
                                                        << "fe80::1";
}

void TestAttemptSlots::addressOf_samePeerSameAddress()
{
    QFETCH(QString, peer);
    QFETCH(QString, address);
    QCOMPARE(AttemptSlots<int>::addressOf(QHostAddress(peer)), address);
}

QTEST_APPLESS_MAIN(TestAttemptSlots)
#include "tst_attemptslots.moc"
