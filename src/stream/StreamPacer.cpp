#include "StreamPacer.h"

#include <algorithm>

void StreamPacer::observe(qint64 nowNs, qint64 unsent, qint64 onTheWay, qint64 leastRoundTripNs)
{
    unsent = std::max<qint64>(unsent, 0);
    // Bytes the stream did not write (a reply line) make this an underestimate for a moment;
    // what was sent never goes back.
    const qint64 sent = std::max(m_written - unsent, m_sentAtLook);
    const qint64 elapsed = nowNs - m_lookNs;
    if (m_unsentAtLook == 0 || elapsed <= 0) {
        // Nothing was waiting: an idle link tells nothing of its rate.
        if (m_unsentAtLook == 0) {
            m_afterIdle = true;
            m_pace.idle();
        }
        m_lookNs = nowNs;
        m_sentAtLook = sent;
        m_unsentAtLook = unsent;
        return;
    }
    if (elapsed < minSampleNs)
        return;
    const double sample = double(sent - m_sentAtLook) * 1e9 / double(elapsed);
    if (unsent > 0) {
        // Busy all along: the link's own rate, which a link that slows down is followed to. Not
        // the first look after it stood idle, though: a link that saved up lets a burst through
        // at once then (a token bucket, an access point's aggregation), faster than it carries.
        if (!m_afterIdle) {
            m_rate = m_rate == 0 ? sample : 0.75 * m_rate + 0.25 * sample;
            m_pace.busy(nowNs, sent - m_sentAtLook, elapsed, onTheWay, unsent - onTheWay,
                        leastRoundTripNs);
        }
    } else {
        // It ran dry on the way: at least this fast.
        m_rate = std::max(m_rate, sample);
        if (m_afterIdle)
            m_pace.idle();
        else
            m_pace.ranDry(sent - m_sentAtLook, elapsed);
    }
    m_afterIdle = false;
    m_lookNs = nowNs;
    m_sentAtLook = sent;
    m_unsentAtLook = unsent;
}

void StreamPacer::wrote(qint64 nowNs, qint64 bytes, qint64 unsentBefore)
{
    // An idle link is looked at now, so that its busy time is counted from here.
    observe(nowNs, unsentBefore);
    m_written += bytes;
    m_unsentAtLook += bytes;
}

void StreamPacer::frameMade(qint64 ns)
{
    if (ns <= 0)
        return;
    m_makeNs = (3 * m_makeNs + ns) / 4;
}

qint64 StreamPacer::budget() const
{
    const double bytes = m_rate * double(m_makeNs + slackNs) / 1e9;
    return std::min<qint64>(static_cast<qint64>(bytes), backlogLimit);
}

qint64 StreamPacer::waitingBytes(qint64 unsent, int framesInWork, qint64 frameBytes) const
{
    return std::max<qint64>(unsent, 0) +
           qint64(std::max(framesInWork, 0)) * std::max<qint64>(frameBytes, 0);
}

bool StreamPacer::mayStart(qint64 unsent, int framesInWork, qint64 frameBytes) const
{
    if (unsent > backlogLimit)
        return false;
    // An empty link always takes a frame; the first one tells the frame's size and the rate.
    if (unsent <= 0 && framesInWork == 0)
        return true;
    return waitingBytes(unsent, framesInWork, frameBytes) <= budget();
}

int StreamPacer::waitMs(qint64 unsent, int framesInWork, qint64 frameBytes) const
{
    // A link that has sent nothing yet, or a peer that stopped reading, is not polled in a
    // busy loop.
    if (m_rate <= 0)
        return maxWaitMs;
    const qint64 excess = waitingBytes(unsent, framesInWork, frameBytes) - budget();
    const double ms = double(excess) * 1000 / m_rate / 2;
    return std::clamp(static_cast<int>(ms), minWaitMs, maxWaitMs);
}
