#include "StreamPacer.h"

#include <QTest>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace {

constexpr qint64 ms = 1'000'000;
constexpr qint64 frameBytes = 224 * 1000;

// A link that sends at a steady rate whatever it is given: what is left unsent at any moment.
// With a burst, what is written onto the idle link goes at once up to that many bytes, as from a
// token bucket that filled while the link stood idle.
class SteadyLink
{
public:
    explicit SteadyLink(double bytesPerSecond, qint64 burst = 0)
        : m_rate(bytesPerSecond), m_burst(burst)
    {}

    qint64 unsentAt(qint64 nowNs)
    {
        drainTo(nowNs);
        return m_unsent;
    }
    void write(qint64 nowNs, qint64 bytes)
    {
        drainTo(nowNs);
        m_unsent += m_unsent == 0 ? bytes - std::min(bytes, m_burst) : bytes;
    }

private:
    void drainTo(qint64 nowNs)
    {
        const double sent = m_rate * double(nowNs - m_at) / 1e9 + m_carry;
        const auto whole = static_cast<qint64>(sent);
        m_carry = m_unsent > whole ? sent - double(whole) : 0;
        m_unsent = std::max<qint64>(0, m_unsent - whole);
        m_at = nowNs;
    }

    double m_rate;
    qint64 m_burst;
    qint64 m_unsent = 0;
    qint64 m_at = 0;
    double m_carry = 0;
};

// A link of `rate` behind a sender held to the pace the pacer asks for: what is written waits in
// the sender until the pace lets it go, then in the queue in front of the link until the link
// carries it. With a bucket, the link lets through at once what it saved up while it carried
// less than its rate (a token bucket of that depth); with shared acknowledgements, the phone's
// acknowledgement of what arrived waits behind what is queued then (a link shared both ways).
class PacedLink
{
public:
    explicit PacedLink(double bytesPerSecond, double bucket = 0, bool sharedAcks = false)
        : m_rate(bytesPerSecond), m_bucket(bucket), m_tokens(bucket), m_sharedAcks(sharedAcks)
    {}

    void setRate(double bytesPerSecond, qint64 nowNs)
    {
        advance(nowNs);
        m_rate = bytesPerSecond;
    }
    void setPace(qint64 bytesPerSecond, qint64 nowNs)
    {
        advance(nowNs);
        m_pace = bytesPerSecond;
    }
    qint64 unsentAt(qint64 nowNs)
    {
        advance(nowNs);
        return static_cast<qint64>(m_held + m_queued + m_unacknowledged);
    }
    void write(qint64 nowNs, qint64 bytes)
    {
        advance(nowNs);
        m_held += double(bytes);
    }
    // Bytes waiting in front of the link.
    double queued() const { return m_queued; }
    // Bytes sent and not yet acknowledged.
    qint64 onTheWay() const { return static_cast<qint64>(m_queued + m_unacknowledged); }
    // Acknowledgements come at the earliest on the look after what they acknowledge arrived.
    qint64 leastRoundTripNs() const { return m_sharedAcks ? ms : 0; }

private:
    void advance(qint64 nowNs)
    {
        const double seconds = double(nowNs - m_at) / 1e9;
        m_at = nowNs;
        while (!m_acks.empty() && m_acks.front().first <= nowNs) {
            m_unacknowledged -= m_acks.front().second;
            m_acks.pop_front();
        }
        const double let = m_pace > 0 ? std::min(m_held, double(m_pace) * seconds) : m_held;
        m_held -= let;
        m_queued += let;
        const double carried = std::min(m_queued, m_rate * seconds + m_tokens);
        m_tokens = std::min(m_bucket, m_rate * seconds + m_tokens - carried);
        m_queued -= carried;
        if (m_sharedAcks && carried > 0 && m_rate > 0) {
            m_unacknowledged += carried;
            m_acks.emplace_back(nowNs + static_cast<qint64>(m_queued / m_rate * 1e9), carried);
        }
    }

    double m_rate;
    double m_bucket;
    double m_tokens;
    bool m_sharedAcks;
    qint64 m_pace = 0;
    double m_held = 0;
    double m_queued = 0;
    double m_unacknowledged = 0;
    std::deque<std::pair<qint64, double>> m_acks;
    qint64 m_at = 0;
};

// A stream on a paced link from `fromNs` to `untilNs`, as stream() above; the link is held to the
// pacer's pace at every look. Returns how many frames were written; `mostQueued` is the most
// that waited in front of the link after `countFromNs`, `queuedEachMs` what waited there at each
// millisecond from then.
int streamPaced(StreamPacer &pacer, PacedLink &link, qint64 fromNs, qint64 untilNs, qint64 makeNs,
                qint64 countFromNs, double *mostQueued = nullptr,
                std::vector<double> *queuedEachMs = nullptr)
{
    int frames = 0;
    qint64 readyAt = -1;
    for (qint64 now = fromNs; now < untilNs; now += 1'000'000) {
        const qint64 unsent = link.unsentAt(now);
        pacer.observe(now, unsent, link.onTheWay(), link.leastRoundTripNs());
        link.setPace(pacer.pace(), now);
        if (readyAt >= 0 && now >= readyAt) {
            pacer.wrote(now, frameBytes, unsent);
            link.write(now, frameBytes);
            pacer.frameMade(makeNs);
            link.setPace(pacer.pace(), now);
            readyAt = -1;
            frames += now >= countFromNs ? 1 : 0;
        }
        if (readyAt < 0 && pacer.mayStart(link.unsentAt(now), 0, frameBytes))
            readyAt = now + makeNs;
        if (mostQueued && now >= countFromNs)
            *mostQueued = std::max(*mostQueued, link.queued());
        if (queuedEachMs && now >= countFromNs)
            queuedEachMs->push_back(link.queued());
    }
    return frames;
}

double mbit(double megabits)
{
    return megabits * 1e6 / 8;
}

// A stream on `link` for `durationNs`: every `makeNs` a frame may be made, as a pipeline of one
// frame at a time does, and the pacer is looked at every millisecond meanwhile, as the stream's
// ticks and drain checks do. Returns how many frames were written.
int stream(StreamPacer &pacer, SteadyLink &link, qint64 durationNs, qint64 makeNs)
{
    int frames = 0;
    qint64 readyAt = -1; // a frame being made, finished at this time
    for (qint64 now = 0; now < durationNs; now += ms) {
        const qint64 unsent = link.unsentAt(now);
        pacer.observe(now, unsent);
        if (readyAt >= 0 && now >= readyAt) {
            pacer.wrote(now, frameBytes, unsent);
            link.write(now, frameBytes);
            pacer.frameMade(makeNs);
            readyAt = -1;
            ++frames;
        }
        if (readyAt < 0 && pacer.mayStart(link.unsentAt(now), 0, frameBytes))
            readyAt = now + makeNs;
    }
    return frames;
}

} // namespace

class TestStreamPacer : public QObject
{
    Q_OBJECT

private slots:
    void emptyLink_alwaysTakesAFrame();
    void nothingLearnt_nothingStartsBehindABacklog();
    void busyLink_rateLearnt_data();
    void busyLink_rateLearnt();
    void slowLink_framesFollowTheLinkWithoutQueueing_data();
    void slowLink_framesFollowTheLinkWithoutQueueing();
    void linkThatRunsDry_isAtLeastAsFastAsItDrained();
    void burstAfterIdle_isNotTakenForTheRate();
    void fastLink_framesInWorkOverlap();
    void linkThatSlowsDown_isFollowed();
    void pacedLink_framesWaitOnThisSide_data();
    void pacedLink_framesWaitOnThisSide();
    void pace_followsTheLink();
    void overTheLimit_nothingStarts_data();
    void overTheLimit_nothingStarts();
    void waitMs_shrinksAsTheBacklogDrains();
};

void TestStreamPacer::emptyLink_alwaysTakesAFrame()
{
    const StreamPacer pacer;
    QCOMPARE(pacer.bytesPerSecond(), 0.0);
    QVERIFY(pacer.mayStart(0, 0, 0));
    QVERIFY(pacer.mayStart(0, 0, frameBytes));
}

void TestStreamPacer::nothingLearnt_nothingStartsBehindABacklog()
{
    StreamPacer pacer;
    pacer.observe(0, 0);
    pacer.wrote(0, frameBytes, 0);
    // Nothing has left yet: nothing is known of the link.
    QVERIFY(!pacer.mayStart(frameBytes, 0, frameBytes));
    QVERIFY(!pacer.mayStart(1, 0, frameBytes));
    QVERIFY(!pacer.mayStart(0, 1, frameBytes));
    // It is looked at again, though not in a busy loop.
    QCOMPARE(pacer.waitMs(frameBytes, 0, frameBytes), StreamPacer::maxWaitMs);
}

void TestStreamPacer::busyLink_rateLearnt_data()
{
    QTest::addColumn<double>("rate");
    QTest::newRow("15 Mbit/s") << mbit(15);
    QTest::newRow("40 Mbit/s") << mbit(40);
    QTest::newRow("100 Mbit/s") << mbit(100);
    QTest::newRow("1 Gbit/s") << mbit(1000);
}

void TestStreamPacer::busyLink_rateLearnt()
{
    QFETCH(double, rate);
    StreamPacer pacer;
    SteadyLink link(rate);
    // More than the link sends in the whole look: it stays busy.
    const qint64 bytes = static_cast<qint64>(rate);
    pacer.wrote(0, bytes, 0);
    link.write(0, bytes);
    for (qint64 now = ms; now <= 500 * ms; now += 3 * ms)
        pacer.observe(now, link.unsentAt(now));
    QVERIFY2(std::abs(pacer.bytesPerSecond() - rate) < 0.02 * rate,
             qPrintable(QString::number(pacer.bytesPerSecond())));
    // What it may leave unsent is what it sends while a frame is made.
    const qint64 budget = pacer.budget();
    const double expected = rate * double(pacer.makeNs() + StreamPacer::slackNs) / 1e9;
    QVERIFY(std::abs(double(budget) - std::min(expected, double(StreamPacer::backlogLimit))) <
            0.03 * expected);
}

void TestStreamPacer::slowLink_framesFollowTheLinkWithoutQueueing_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("makeNs");
    QTest::addColumn<qint64>("burst");
    QTest::newRow("15 Mbit/s, 20 ms a frame") << mbit(15) << 20 * ms << qint64(0);
    QTest::newRow("40 Mbit/s, 20 ms a frame") << mbit(40) << 20 * ms << qint64(0);
    QTest::newRow("40 Mbit/s, 35 ms a frame") << mbit(40) << 35 * ms << qint64(0);
    QTest::newRow("100 Mbit/s, 10 ms a frame") << mbit(100) << 10 * ms << qint64(0);
    // 64 KiB let through at once after an idle spell, as a token bucket does.
    QTest::newRow("15 Mbit/s, bursts") << mbit(15) << 20 * ms << qint64(64 * 1024);
    QTest::newRow("40 Mbit/s, bursts") << mbit(40) << 20 * ms << qint64(64 * 1024);
}

void TestStreamPacer::slowLink_framesFollowTheLinkWithoutQueueing()
{
    QFETCH(double, rate);
    QFETCH(qint64, makeNs);
    QFETCH(qint64, burst);
    StreamPacer pacer;
    SteadyLink link(rate, burst);
    // Learning the link first.
    stream(pacer, link, 2000 * ms, makeNs);

    // Each frame is started when the link can take it, so it is written with little left ahead
    // of it; and the link carries nearly what it can.
    qint64 mostAhead = 0;
    int frames = 0;
    qint64 readyAt = -1;
    const qint64 from = 2000 * ms;
    const qint64 span = 4000 * ms;
    for (qint64 now = from; now < from + span; now += ms) {
        const qint64 unsent = link.unsentAt(now);
        pacer.observe(now, unsent);
        if (readyAt >= 0 && now >= readyAt) {
            mostAhead = std::max(mostAhead, unsent);
            pacer.wrote(now, frameBytes, unsent);
            link.write(now, frameBytes);
            pacer.frameMade(makeNs);
            readyAt = -1;
            ++frames;
        }
        if (readyAt < 0 && pacer.mayStart(link.unsentAt(now), 0, frameBytes))
            readyAt = now + makeNs;
    }
    const double linkFrames = rate * double(span) / 1e9 / double(frameBytes);
    const double carried = std::min(linkFrames, double(span) / double(makeNs));
    QVERIFY2(
        frames >= 0.9 * carried,
        qPrintable(QStringLiteral("%1 frames of %2 the link carries").arg(frames).arg(carried)));
    // The rate learnt is the link's, not the bursts'.
    QVERIFY2(pacer.bytesPerSecond() < 1.1 * rate,
             qPrintable(QStringLiteral("learnt %1 bytes a second").arg(pacer.bytesPerSecond())));
    // Ahead of a frame there is never more than the link sends while it is made.
    const double sentWhileMade = rate * double(makeNs + StreamPacer::slackNs) / 1e9;
    QVERIFY2(double(mostAhead) <= sentWhileMade + 1,
             qPrintable(QStringLiteral("%1 bytes waited ahead of a frame").arg(mostAhead)));
}

void TestStreamPacer::linkThatRunsDry_isAtLeastAsFastAsItDrained()
{
    StreamPacer pacer;
    pacer.observe(0, 0);
    pacer.wrote(0, frameBytes, 0);
    // All gone 16 ms later: at least 14 MB/s.
    pacer.observe(16 * ms, 0);
    QVERIFY(pacer.bytesPerSecond() >= double(frameBytes) * 1000 / 16 - 1);
    // A slower feed later does not lower what is known.
    const double learnt = pacer.bytesPerSecond();
    pacer.wrote(20 * ms, 1000, 0);
    pacer.observe(100 * ms, 0);
    QCOMPARE(pacer.bytesPerSecond(), learnt);
}

void TestStreamPacer::burstAfterIdle_isNotTakenForTheRate()
{
    // 15 Mbit/s that lets 64 KiB through at once after standing idle.
    StreamPacer pacer;
    SteadyLink link(mbit(15), 64 * 1024);
    pacer.observe(0, 0);
    pacer.wrote(0, frameBytes, 0);
    link.write(0, frameBytes);
    for (qint64 now = 10 * ms; now <= 60 * ms; now += 10 * ms)
        pacer.observe(now, link.unsentAt(now));
    QVERIFY(link.unsentAt(60 * ms) > 0);
    QVERIFY2(std::abs(pacer.bytesPerSecond() - mbit(15)) < 0.05 * mbit(15),
             qPrintable(QStringLiteral("learnt %1 bytes a second").arg(pacer.bytesPerSecond())));
}

void TestStreamPacer::fastLink_framesInWorkOverlap()
{
    StreamPacer pacer;
    SteadyLink link(mbit(1000));
    stream(pacer, link, 1000 * ms, 20 * ms);
    // A frame may start while another is made: on a fast link both stages of the pipeline work.
    QVERIFY(pacer.mayStart(0, 1, frameBytes));
    QVERIFY(pacer.mayStart(frameBytes, 0, frameBytes));
}

void TestStreamPacer::linkThatSlowsDown_isFollowed()
{
    StreamPacer pacer;
    SteadyLink fast(mbit(100));
    stream(pacer, fast, 1000 * ms, 20 * ms);
    QVERIFY(pacer.mayStart(frameBytes, 0, frameBytes));

    // Now only 15 Mbit/s; the link stays busy with what is written.
    SteadyLink slow(mbit(15));
    const qint64 start = 2000 * ms;
    pacer.wrote(start, 4 * frameBytes, 0);
    slow.write(start, 4 * frameBytes);
    for (qint64 now = start; now < start + 400 * ms; now += 2 * ms)
        pacer.observe(now, slow.unsentAt(now));
    QVERIFY2(pacer.bytesPerSecond() < 1.1 * mbit(15),
             qPrintable(QString::number(pacer.bytesPerSecond())));
    QVERIFY(!pacer.mayStart(frameBytes, 0, frameBytes));
}

void TestStreamPacer::pacedLink_framesWaitOnThisSide_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("bucket");
    QTest::addColumn<bool>("sharedAcks");
    QTest::newRow("15 Mbit/s") << mbit(15) << 0.0 << false;
    QTest::newRow("40 Mbit/s") << mbit(40) << 0.0 << false;
    QTest::newRow("100 Mbit/s") << mbit(100) << 0.0 << false;
    QTest::newRow("1 Gbit/s") << mbit(1000) << 0.0 << false;
    // A token bucket of 64 KiB, the acknowledgements waiting behind what it queues: a shaped
    // loopback.
    QTest::newRow("15 Mbit/s, bucket, shared") << mbit(15) << 65536.0 << true;
    QTest::newRow("40 Mbit/s, bucket, shared") << mbit(40) << 65536.0 << true;
    QTest::newRow("40 Mbit/s, bucket") << mbit(40) << 65536.0 << false;
}

void TestStreamPacer::pacedLink_framesWaitOnThisSide()
{
    QFETCH(double, rate);
    QFETCH(double, bucket);
    QFETCH(bool, sharedAcks);
    const qint64 makeNs = 16 * ms;
    StreamPacer pacer;
    PacedLink link(rate, bucket, sharedAcks);
    const qint64 from = 2000 * ms;
    const qint64 until = 8000 * ms;
    double mostQueued = 0;
    std::vector<double> queued;
    const int frames = streamPaced(pacer, link, 0, until, makeNs, from, &mostQueued, &queued);
    const double span = double(until - from) / 1e9;
    const double carried = std::min(rate * span / double(frameBytes), span * 1e9 / double(makeNs));
    QVERIFY2(
        frames >= 0.9 * carried,
        qPrintable(QStringLiteral("%1 frames of %2 the link carries").arg(frames).arg(carried)));
    // What waits in front of the link is a few milliseconds of its bytes at most, not a frame,
    // and most of the time next to nothing: a line from the phone behind it is hardly held up.
    const double queuedMs = mostQueued / rate * 1000;
    QVERIFY2(queuedMs <= 10, qPrintable(QStringLiteral("%1 ms of bytes queued").arg(queuedMs)));
    std::sort(queued.begin(), queued.end());
    const double mostOf99Ms = queued[queued.size() * 99 / 100] / rate * 1000;
    QVERIFY2(
        mostOf99Ms <= 5,
        qPrintable(QStringLiteral("%1 ms of bytes queued at 99 looks of 100").arg(mostOf99Ms)));
}

void TestStreamPacer::pace_followsTheLink()
{
    const qint64 makeNs = 16 * ms;
    StreamPacer pacer;
    PacedLink link(mbit(40));
    streamPaced(pacer, link, 0, 1000 * ms, makeNs, 0);
    // Near the link's rate: a little under it, or a step over it while it is tried.
    QVERIFY2(pacer.pace() > 0.8 * mbit(40) && pacer.pace() < 1.15 * mbit(40),
             qPrintable(QStringLiteral("paced at %1 bytes a second").arg(pacer.pace())));
    // The link stands still for a second (out of reach): it is not slower, and the pace is not
    // driven down while it stands (by one cut at most as it stops).
    const qint64 before = pacer.pace();
    link.setRate(0, 1000 * ms);
    streamPaced(pacer, link, 1000 * ms, 2000 * ms, makeNs, 0);
    QVERIFY2(pacer.pace() >= before / 2,
             qPrintable(QStringLiteral("paced at %1 bytes a second").arg(pacer.pace())));
    // It carries again: the pace finds it within a second or so. Then faster: the pace stays
    // under the rate it last found for a while, and a little over it (LinkPace::holdNs,
    // LinkPace::tryNs), then finds the new one
    // within a second or two.
    link.setRate(mbit(40), 2000 * ms);
    streamPaced(pacer, link, 2000 * ms, 3000 * ms, makeNs, 0);
    QVERIFY2(pacer.pace() >= 0.8 * mbit(40),
             qPrintable(QStringLiteral("paced at %1 bytes a second").arg(pacer.pace())));
    link.setRate(mbit(100), 3000 * ms);
    const qint64 faster = 3000 * ms + LinkPace::holdNs + LinkPace::tryNs + 2000 * ms;
    streamPaced(pacer, link, 3000 * ms, faster, makeNs, 0);
    QVERIFY2(pacer.pace() >= 0.8 * mbit(100),
             qPrintable(QStringLiteral("paced at %1 bytes a second").arg(pacer.pace())));
    // And slower: the queue that grows brings it down at once.
    link.setRate(mbit(15), faster);
    double mostQueued = 0;
    streamPaced(pacer, link, faster, faster + 1500 * ms, makeNs, faster + 500 * ms, &mostQueued);
    QVERIFY2(pacer.pace() <= 1.15 * mbit(15),
             qPrintable(QStringLiteral("paced at %1 bytes a second").arg(pacer.pace())));
    QVERIFY2(mostQueued / mbit(15) * 1000 <= 10,
             qPrintable(QStringLiteral("%1 bytes queued").arg(mostQueued)));
}

void TestStreamPacer::overTheLimit_nothingStarts_data()
{
    QTest::addColumn<qint64>("unsent");
    QTest::addColumn<bool>("starts");
    QTest::newRow("at the limit") << StreamPacer::backlogLimit << true;
    QTest::newRow("one byte over") << StreamPacer::backlogLimit + 1 << false;
    QTest::newRow("far over") << 8 * StreamPacer::backlogLimit << false;
}

void TestStreamPacer::overTheLimit_nothingStarts()
{
    QFETCH(qint64, unsent);
    QFETCH(bool, starts);
    // A link so fast that its rate alone would allow anything.
    StreamPacer pacer;
    pacer.observe(0, 0);
    pacer.wrote(0, 2'000'000'000, 0);
    pacer.observe(20 * ms, 1'000'000'000);
    pacer.observe(40 * ms, 1);
    QVERIFY(pacer.bytesPerSecond() > 1e10);
    QCOMPARE(pacer.budget(), StreamPacer::backlogLimit);
    QCOMPARE(pacer.mayStart(unsent, 0, 0), starts);
}

void TestStreamPacer::waitMs_shrinksAsTheBacklogDrains()
{
    StreamPacer pacer;
    SteadyLink link(mbit(40));
    stream(pacer, link, 2000 * ms, 20 * ms);
    const qint64 budget = pacer.budget();
    QVERIFY(budget > 0);
    // 10 ms of the link's bytes over the budget: looked at again in about 5 ms.
    const auto tenMs = static_cast<qint64>(mbit(40) / 100);
    const int wait = pacer.waitMs(budget + tenMs, 0, frameBytes);
    QVERIFY2(wait >= 4 && wait <= 6, qPrintable(QString::number(wait)));
    QCOMPARE(pacer.waitMs(budget + 100 * tenMs, 0, frameBytes), StreamPacer::maxWaitMs);
    QCOMPARE(pacer.waitMs(budget + 1, 0, frameBytes), StreamPacer::minWaitMs);
}

QTEST_GUILESS_MAIN(TestStreamPacer)
#include "tst_streampacer.moc"
