#include "LinkPace.h"

#include <algorithm>
#include <limits>
#include <utility>

void LinkPace::busy(qint64 nowNs, qint64 sent, qint64 elapsedNs, qint64 onTheWay, qint64 heldBack)
{
    onTheWay = std::max<qint64>(onTheWay, 0);
    elapsedNs = std::max<qint64>(elapsedNs, 0);
    if (nowNs - m_leastSinceNs >= baseSpanNs) {
        m_leastBefore = m_leastOnTheWay;
        m_leastOnTheWay = onTheWay;
        m_leastSinceNs = nowNs;
    } else {
        m_leastOnTheWay = std::min(m_leastOnTheWay, onTheWay);
    }
    m_windowSent += std::max<qint64>(sent, 0);
    if (elapsedNs > 0) {
        const double sample = double(std::max<qint64>(sent, 0)) * 1e9 / double(elapsedNs);
        m_carried = m_carried > 0 ? 0.8 * m_carried + 0.2 * sample : sample;
    }
    // What queued over the window on average: acknowledgements that come in bunches make it
    // look bigger now and then.
    const qint64 queued = onTheWay - std::min(m_leastOnTheWay, m_leastBefore);
    m_windowQueued += double(queued) * double(elapsedNs);
    m_heldBack = m_heldBack || heldBack > 0;
    m_ns += elapsedNs;
    if (m_ns < windowNs)
        return;

    const auto queuedOnAverage =
        static_cast<qint64>(std::exchange(m_windowQueued, 0.0) / double(m_ns));
    const qint64 queuedWindowBefore = std::exchange(m_queuedBefore, queuedOnAverage);
    const bool heldBackInWindow = std::exchange(m_heldBack, false);
    const double carried = double(std::exchange(m_windowSent, 0)) * 1e9 / double(m_ns);
    m_ns = 0;
    const double rate = m_pace > 0 ? double(m_pace) : m_carried;
    const auto allowed = std::max(queueBytes, static_cast<qint64>(rate * queueMs / 1000));

    if (m_pace == 0) {
        // Bytes waited a whole window with nothing holding them back: the link is slower than
        // what it is given. Its rate is judged only once some bytes were seen to leave: a link
        // whose acknowledgements wait behind a burst of ours tells nothing yet.
        if (m_carried > 0)
            cut(static_cast<qint64>(underLink * m_carried));
        return;
    }
    if (queuedOnAverage > allowed) {
        // A queue that does not drain over a window: the pace is over what the link carries,
        // and is cut to under that when the link carried well under the pace (it got slower),
        // though by no more than half at once. One that drains is left to, and so is a link
        // that carried next to nothing (out of reach for a while): it is not slower, and the
        // pace is right again when it carries again.
        if (queuedOnAverage > queuedWindowBefore - allowed / 4 && carried >= minPace / 4) {
            // Back to just under the pace it had soon after, quicker than it is probed past: the
            // queue may have been no more than the phone's acknowledgements come late.
            m_regain = static_cast<qint64>(regainTo * double(m_pace));
            cut(static_cast<qint64>(std::min(cutTo * double(m_pace),
                                             std::max(underLink * carried, 0.5 * double(m_pace)))));
        }
        return;
    }
    // Raised while it is what holds bytes back and hardly anything queues in front of the link.
    if (!heldBackInWindow || queuedOnAverage > allowed / 2)
        return;
    if (m_pace < m_regain) {
        m_pace = std::min(m_regain, static_cast<qint64>(double(m_pace) * (1 + regainStep)));
        return;
    }
    m_pace = static_cast<qint64>(double(m_pace) * (1 + m_raise));
    if (++m_raisesInARow >= raisesBeforeGrowth)
        m_raise = std::min(2 * m_raise, mostRaise);
}

void LinkPace::cut(qint64 pace)
{
    m_pace = std::max(minPace, pace);
    m_raise = firstRaise;
    m_raisesInARow = 0;
}

void LinkPace::idle()
{
    m_ns = 0;
    m_windowSent = 0;
    m_heldBack = false;
    m_windowQueued = 0;
}
