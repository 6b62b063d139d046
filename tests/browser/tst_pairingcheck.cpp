/*
 * Checks the two halves of the pairing decision: whether an offered secret equals the expected
 * one, and whether an address may try again after failures. No clock is read; the tests hand every
 * time to FailedTries in milliseconds, so a lockout of any length is tested at once and to the
 * exact moment. Failures are reported with failed(), in order of time, and mayTry() is then asked
 * about a later moment. The last tests fill the table of addresses to its limit to see which
 * entries are given up.
 */
#include "PairingCheck.h"

#include <QTest>

using FailedTries = PairingCheck::FailedTries;

namespace {

const QString browser = QStringLiteral("192.0.2.20");
// Taken from the class so that the rows follow a change of its length. Some fixed times still rely
// on it: the row with failures at 30'000 to 30'004 needs a lockout longer than that.
constexpr qint64 lockout = FailedTries::lockoutMs;

} // namespace

class TestPairingCheck : public QObject
{
    Q_OBJECT

private slots:
    void secretsMatch_onlyTheSameBytes_data();
    void secretsMatch_onlyTheSameBytes();
    void failedTries_lockout_data();
    void failedTries_lockout();
    void failedTries_successForgetsFailures();
    void failedTries_otherAddressesUnaffected();
    void failedTries_memoryBounded_lockoutsKept();
};

void TestPairingCheck::secretsMatch_onlyTheSameBytes_data()
{
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("offered");
    QTest::addColumn<bool>("match");

    const QByteArray secret("q7Vd0m1ZbU2x-Jc9_rT4aWk3LsQe8YfHnGpXoR5iN6E");
    QTest::newRow("same") << secret << secret << true;
    QTest::newRow("empty offered") << secret << QByteArray() << false;
    // Two empty secrets are equal as bytes but must not match, or a secret that was never set
    // would let in whoever offers nothing.
    QTest::newRow("both empty") << QByteArray() << QByteArray() << false;
    QTest::newRow("prefix") << secret << secret.chopped(1) << false;
    QTest::newRow("longer") << secret << secret + 'E' << false;
    QTest::newRow("last byte differs") << secret << secret.chopped(1) + 'F' << false;
    QTest::newRow("first byte differs") << secret << 'r' + secret.mid(1) << false;
    QTest::newRow("case differs") << secret << secret.toUpper() << false;
    // The length is given because the constructor would otherwise stop at the NUL. The next two
    // rows fail with a comparison that stops there, as both sides would read "ab".
    QTest::newRow("same with NUL") << QByteArray("ab\0cd", 5) << QByteArray("ab\0cd", 5) << true;
    QTest::newRow("differs after NUL")
        << QByteArray("ab\0cd", 5) << QByteArray("ab\0ce", 5) << false;
    QTest::newRow("cut at NUL") << QByteArray("ab\0cd", 5) << QByteArray("ab") << false;
}

void TestPairingCheck::secretsMatch_onlyTheSameBytes()
{
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, offered);
    QFETCH(bool, match);

    QCOMPARE(PairingCheck::secretsMatch(expected, offered), match);
    // Which is which does not matter, but for the empty secret, which matches nothing.
    QCOMPARE(PairingCheck::secretsMatch(offered, expected), match && !offered.isEmpty());
}

void TestPairingCheck::failedTries_lockout_data()
{
    QTest::addColumn<QList<qint64>>("failures");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<bool>("mayTry");

    const QList<qint64> quickFive{0, 1, 2, 3, 4};
    QTest::newRow("never failed") << QList<qint64>{} << qint64(0) << true;
    QTest::newRow("four quick failures") << QList<qint64>{0, 1, 2, 3} << qint64(4) << true;
    QTest::newRow("five quick failures") << quickFive << qint64(5) << false;
    // The fifth failure comes 59'999 ms after the first, still inside the window, and locks the
    // address.
    QTest::newRow("five within the window")
        << QList<qint64>{0, 15'000, 30'000, 45'000, 59'999} << qint64(60'000) << false;
    // The lockout runs from the fifth failure, at 4, and not from the first. It covers 4 + lockout
    // - 1 but no longer 4 + lockout, as the next row shows.
    QTest::newRow("lockout's last moment") << quickFive << qint64(4 + lockout - 1) << false;
    QTest::newRow("lockout over") << quickFive << qint64(4 + lockout) << true;
    // When the failure at 80'000 comes, the one at 0 is too old to count, which leaves four at
    // most.
    QTest::newRow("five spread over more than the window")
        << QList<qint64>{0, 20'000, 40'000, 60'000, 80'000} << qint64(80'001) << true;
    // The sixth failure falls on the very moment the lockout ends and is the first of a new count.
    // With it there are four, one short of a second lockout, which the next row reaches.
    QTest::newRow("counted afresh after a lockout")
        << QList<qint64>{0, 1, 2, 3, 4, 4 + lockout, 5 + lockout, 6 + lockout, 7 + lockout}
        << qint64(8 + lockout) << true;
    QTest::newRow("second lockout")
        << QList<qint64>{0,           1,           2,           3,           4,
                         4 + lockout, 5 + lockout, 6 + lockout, 7 + lockout, 8 + lockout}
        << qint64(9 + lockout) << false;
    // If the five later failures counted, they would start a lockout of their own, and if they
    // extended the first, it would last until 30'004 + lockout. Either way the answer at 4 +
    // lockout would be false.
    QTest::newRow("failures while locked neither count nor extend")
        << QList<qint64>{0, 1, 2, 3, 4, 30'000, 30'001, 30'002, 30'003, 30'004}
        << qint64(4 + lockout) << true;
}

void TestPairingCheck::failedTries_lockout()
{
    QFETCH(QList<qint64>, failures);
    QFETCH(qint64, at);
    QFETCH(bool, mayTry);

    FailedTries tries;
    for (const qint64 t : failures)
        tries.failed(browser, t);
    QCOMPARE(tries.mayTry(browser, at), mayTry);
}

void TestPairingCheck::failedTries_successForgetsFailures()
{
    FailedTries tries;
    for (qint64 t = 0; t < FailedTries::maxFailures - 1; ++t)
        tries.failed(browser, t);
    tries.succeeded(browser);
    // A success removes the entry itself, not just its count, so addresses that paired take no
    // room in the table.
    QCOMPARE(tries.addressesKept(), 0);
    // Without the success these would make one too many.
    for (qint64 t = 10; t < 10 + FailedTries::maxFailures - 1; ++t)
        tries.failed(browser, t);
    QVERIFY(tries.mayTry(browser, 20));
    // This failure completes a new set of maxFailures, which shows that counting goes on as usual
    // after a success.
    tries.failed(browser, 20);
    QVERIFY(!tries.mayTry(browser, 21));
}

void TestPairingCheck::failedTries_otherAddressesUnaffected()
{
    FailedTries tries;
    const QString other = QStringLiteral("192.0.2.21");
    for (qint64 t = 0; t < FailedTries::maxFailures; ++t)
        tries.failed(browser, t);
    QVERIFY(!tries.mayTry(browser, 10));
    QVERIFY(tries.mayTry(other, 10));
    tries.failed(other, 11);
    QVERIFY(tries.mayTry(other, 12));
}

void TestPairingCheck::failedTries_memoryBounded_lockoutsKept()
{
    FailedTries tries;
    for (qint64 t = 0; t < FailedTries::maxFailures; ++t)
        tries.failed(browser, t);
    // A flood of new addresses, each failing once within the lockout.
    for (int i = 0; i < 10 * FailedTries::maxAddresses; ++i) {
        // Dividing by 256 gives a different address for each i: 300 becomes 10.0.1.44.
        tries.failed(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), 100 + i);
        QVERIFY(tries.addressesKept() <= FailedTries::maxAddresses);
    }
    QCOMPARE(tries.addressesKept(), qsizetype(FailedTries::maxAddresses));
    // The browser's entry is the oldest in the table, yet it must outlive the flood: dropping it
    // would end its lockout early. The time asked about has to lie before that lockout's end for
    // this to show anything.
    QVERIFY(!tries.mayTry(browser, 100 + 10 * FailedTries::maxAddresses));

    // Once every address kept is locked out, the lockout ending soonest gives way.
    FailedTries full;
    for (int i = 0; i <= FailedTries::maxAddresses; ++i) {
        const QString address = QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256);
        for (int n = 0; n < FailedTries::maxFailures; ++n)
            full.failed(address, i);
    }
    QCOMPARE(full.addressesKept(), qsizetype(FailedTries::maxAddresses));
    QVERIFY(full.mayTry(QStringLiteral("10.1.0.0"), 1000));
    QVERIFY(!full.mayTry(QStringLiteral("10.1.0.1"), 1000));
}

// No application object is needed, as nothing here uses an event loop or a timer.
QTEST_APPLESS_MAIN(TestPairingCheck)
#include "tst_pairingcheck.moc"
