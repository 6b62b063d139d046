#include "FrameCadence.h"

#include <QTest>

namespace {

constexpr qint64 ms = 1'000'000;

} // namespace

class TestFrameCadence : public QObject
{
    Q_OBJECT

private slots:
    void intervalForProfile_theProfilesRate_data();
    void intervalForProfile_theProfilesRate();
    void waitNs_afterAnAsk_data();
    void waitNs_afterAnAsk();
    void firstPicture_isAskedForAtOnce();
    void asked_takesEveryPictureThatArrivedBefore();
    void asked_lateForItsSlot_keepsTheSlotsUnlessStill_data();
    void asked_lateForItsSlot_keepsTheSlotsUnlessStill();
    void compositorFasterThanTheProfile_theProfilesFullRate_data();
    void compositorFasterThanTheProfile_theProfilesFullRate();
    void setProfile_theNewRateCountsFromTheLastAsk();
};

void TestFrameCadence::intervalForProfile_theProfilesRate_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<qint64>("interval");
    QTest::newRow("high") << 1 << qint64(16'666'666);
    QTest::newRow("any non-zero value is high") << 7 << qint64(16'666'666);
    QTest::newRow("low") << 0 << qint64(33'333'333);
}

void TestFrameCadence::intervalForProfile_theProfilesRate()
{
    QFETCH(int, profile);
    QFETCH(qint64, interval);
    QCOMPARE(FrameCadence::intervalForProfile(profile), interval);
    QCOMPARE(FrameCadence(profile).intervalNs(), interval);
}

void TestFrameCadence::waitNs_afterAnAsk_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("force");
    QTest::addColumn<qint64>("since"); // from the last ask to now
    QTest::addColumn<qint64>("wait");

    const qint64 high = FrameCadence::intervalForProfile(1);
    const qint64 low = FrameCadence::intervalForProfile(0);
    QTest::newRow("nothing wanted") << 1 << false << false << 100 * ms << qint64(-1);
    QTest::newRow("nothing wanted, however soon") << 1 << false << false << 0 * ms << qint64(-1);
    QTest::newRow("picture long after the last ask") << 1 << true << false << 100 * ms << qint64(0);
    QTest::newRow("picture exactly one interval after") << 1 << true << false << high << qint64(0);
    QTest::newRow("picture 3 ms after, high") << 1 << true << false << 3 * ms << high - 3 * ms;
    QTest::newRow("picture 3 ms after, low") << 0 << true << false << 3 * ms << low - 3 * ms;
    QTest::newRow("picture 20 ms after, high") << 1 << true << false << 20 * ms << qint64(0);
    QTest::newRow("picture 20 ms after, low") << 0 << true << false << 20 * ms << low - 20 * ms;
    QTest::newRow("picture at the ask itself") << 1 << true << false << 0 * ms << high;
    QTest::newRow("forced, no picture, soon") << 1 << false << true << 5 * ms << high - 5 * ms;
    QTest::newRow("forced, no picture, late") << 0 << false << true << 40 * ms << qint64(0);
    QTest::newRow("clock went back") << 1 << true << false << -5 * ms << high;
}

void TestFrameCadence::waitNs_afterAnAsk()
{
    QFETCH(int, profile);
    QFETCH(bool, picture);
    QFETCH(bool, force);
    QFETCH(qint64, since);
    QFETCH(qint64, wait);

    FrameCadence cadence(profile);
    const qint64 askedAt = 1000 * ms;
    cadence.asked(askedAt);
    if (picture)
        cadence.pictureArrived();
    QCOMPARE(cadence.pictureWaiting(), picture);
    QCOMPARE(cadence.waitNs(askedAt + since, force), wait);
}

void TestFrameCadence::firstPicture_isAskedForAtOnce()
{
    FrameCadence cadence;
    QCOMPARE(cadence.waitNs(0, false), qint64(-1));
    QCOMPARE(cadence.waitNs(0, true), qint64(0));
    cadence.pictureArrived();
    QCOMPARE(cadence.waitNs(5 * ms, false), qint64(0));
}

void TestFrameCadence::asked_takesEveryPictureThatArrivedBefore()
{
    FrameCadence cadence;
    // Two pictures before the ask: one frame shows the newer, nothing more is wanted.
    cadence.pictureArrived();
    cadence.pictureArrived();
    cadence.asked(10 * ms);
    QVERIFY(!cadence.pictureWaiting());
    QCOMPARE(cadence.waitNs(50 * ms, false), qint64(-1));
    // One after it waits for the rest of the interval from that ask, then goes.
    cadence.pictureArrived();
    const qint64 wait = cadence.waitNs(12 * ms, false);
    QCOMPARE(wait, cadence.intervalNs() - 2 * ms);
    QCOMPARE(cadence.waitNs(12 * ms + wait, false), qint64(0));
}

void TestFrameCadence::asked_lateForItsSlot_keepsTheSlotsUnlessStill_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<qint64>("late"); // the second ask after its slot
    QTest::addColumn<qint64>("wait"); // then, for a picture at once

    const qint64 high = FrameCadence::intervalForProfile(1);
    const qint64 low = FrameCadence::intervalForProfile(0);
    QTest::newRow("on its slot") << 1 << qint64(0) << high;
    QTest::newRow("1 ms late, high") << 1 << 1 * ms << high - 1 * ms;
    QTest::newRow("8 ms late, high") << 1 << 8 * ms << high - 8 * ms;
    QTest::newRow("half an interval late, high") << 1 << high / 2 << high - high / 2;
    QTest::newRow("9 ms late, high: anew") << 1 << 9 * ms << high;
    QTest::newRow("9 ms late, low") << 0 << 9 * ms << low - 9 * ms;
    QTest::newRow("a still second: anew") << 0 << 1000 * ms << low;
}

void TestFrameCadence::asked_lateForItsSlot_keepsTheSlotsUnlessStill()
{
    QFETCH(int, profile);
    QFETCH(qint64, late);
    QFETCH(qint64, wait);

    FrameCadence cadence(profile);
    cadence.asked(0);
    cadence.pictureArrived();
    const qint64 slot = cadence.waitNs(0, false);
    QCOMPARE(slot, cadence.intervalNs());
    cadence.asked(slot + late);
    cadence.pictureArrived();
    QCOMPARE(cadence.waitNs(slot + late, false), wait);
}

void TestFrameCadence::compositorFasterThanTheProfile_theProfilesFullRate_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QList<qint64>>("gaps"); // between pictures, repeated
    QTest::addColumn<int>("frames");         // asked for in one second

    QTest::newRow("high, 40 a second") << 1 << QList<qint64>{25 * ms} << 40;
    QTest::newRow("high, 100 a second") << 1 << QList<qint64>{10 * ms} << 60;
    QTest::newRow("low, 36 a second") << 0 << QList<qint64>{28 * ms} << 30;
    // The compositor's pace wandering around 36 a second.
    QTest::newRow("low, 20 and 36 ms apart") << 0 << QList<qint64>{20 * ms, 36 * ms} << 30;
    QTest::newRow("low, 20 a second") << 0 << QList<qint64>{50 * ms} << 20;
}

void TestFrameCadence::compositorFasterThanTheProfile_theProfilesFullRate()
{
    QFETCH(int, profile);
    QFETCH(QList<qint64>, gaps);
    QFETCH(int, frames);

    // A stream that asks when a picture arrives or, where it must wait, at the slot.
    FrameCadence cadence(profile);
    qint64 nextPicture = 0;
    qsizetype gap = 0;
    qint64 lastAsk = -1;
    qint64 shortest = cadence.intervalNs();
    int asked = 0;
    // The first ask at 0; the one a second after it belongs to the next second.
    for (qint64 now = 0; now < 999 * ms;) {
        if (now >= nextPicture) {
            cadence.pictureArrived();
            nextPicture += gaps.at(gap++ % gaps.size());
        }
        const qint64 wait = cadence.waitNs(now, false);
        if (wait == 0) {
            cadence.asked(now);
            if (lastAsk >= 0)
                shortest = std::min(shortest, now - lastAsk);
            lastAsk = now;
            ++asked;
            continue;
        }
        now = wait > 0 ? std::min(now + wait, nextPicture) : nextPicture;
    }
    QCOMPARE(asked, frames);
    // Never two frames closer than half an interval.
    QVERIFY(shortest >= cadence.intervalNs() / 2);
}

void TestFrameCadence::setProfile_theNewRateCountsFromTheLastAsk()
{
    FrameCadence cadence(1);
    cadence.asked(0);
    cadence.pictureArrived();
    QCOMPARE(cadence.waitNs(10 * ms, false), FrameCadence::intervalForProfile(1) - 10 * ms);
    cadence.setProfile(0);
    QCOMPARE(cadence.waitNs(10 * ms, false), FrameCadence::intervalForProfile(0) - 10 * ms);
    cadence.setProfile(1);
    QCOMPARE(cadence.waitNs(20 * ms, false), qint64(0));
}

QTEST_APPLESS_MAIN(TestFrameCadence)
#include "tst_framecadence.moc"
