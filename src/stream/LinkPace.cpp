#include "LinkPace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

void LinkPace::busy(qint64 nowNs, qint64 sent, qint64 elapsedNs, qint64 onTheWay, qint64 heldBack,
                    qint64 leastRoundTripNs)
{
    onTheWay = std::max<qint64>(onTheWay, 0);
    elapsedNs = std::max<qint64>(elapsedNs, 0);
    sent = std::max<qint64>(sent, 0);
    if (m_windowOnTheWay < 0)
        m_windowOnTheWay = onTheWay;
    m_windowSent += sent;
    if (m_pace == 0) {
        m_startSent += sent;
        m_startNs += elapsedNs;
    }
    // What the path itself holds: the shortest round trip at the pace (or, before there is
    // one, at the rate the link carried), not a queue.
    const double pathRate =
        m_pace > 0 ? double(m_pace)
                   : double(m_startSent) * 1e9 / double(std::max<qint64>(m_startNs, 1));
    const auto path =
        static_cast<qint64>(pathRate * double(std::max<qint64>(leastRoundTripNs, 0)) / 1e9);
    const qint64 queued = onTheWay - path;
    // What stood queued all through the window: the least seen in it. Bytes on their way only
    // because the phone acknowledged them late (its reader was busy, the acknowledgements came
    // in a bunch) are gone at some look; a queue in front of a link slower than the pace is
    // never gone while the pace holds.
    m_windowQueued = std::min(m_windowQueued, queued);
    m_heldBack = m_heldBack || heldBack > 0;
    m_ns += elapsedNs;
    if (m_ns < windowNs)
        return;

    const qint64 queuedAllThrough =
        std::exchange(m_windowQueued, std::numeric_limits<qint64>::max());
    const qint64 queuedWindowBefore = std::exchange(m_queuedBefore, queuedAllThrough);
    const bool heldBackInWindow = std::exchange(m_heldBack, false);
    const double seconds = double(m_ns) / 1e9;
    const double carried = double(std::exchange(m_windowSent, 0)) / seconds;
    // What left this side: what arrived, and what more is on its way than at the start.
    const double given =
        carried + double(onTheWay - std::exchange(m_windowOnTheWay, onTheWay)) / seconds;
    m_ns = 0;

    if (m_pace == 0) {
        // Bytes waited a whole window with nothing holding them back: the link is slower than
        // what it is given. Its rate is judged once it has run dry (or after startSpanNs), not
        // on one window: the bytes given at once to an idle link fill the queue in front of it,
        // and where the phone's acknowledgements wait in that queue too, none come for a while,
        // then all at once.
        m_slowerThanGiven = true;
        if (m_startNs >= startSpanNs)
            start();
        return;
    }
    const double rate = double(m_pace);
    const auto allowed = std::max(queueBytes, static_cast<qint64>(rate * queueMs / 1000));
    // A queue of more than a quarter of a window at the pace delays the acknowledgements that
    // tell what the link carried by as much: such a window's reading is only good for a cut.
    const bool readable = double(queuedAllThrough) <= rate * double(windowNs) / 4e9;
    // While the link is busy all through, what it carried is its rate. Where the phone's
    // acknowledgements wait in the same queue (a link shared both ways) they come slower
    // than the link carries while the queue grows, and faster while it shrinks, by as much
    // as what was given is over or under the link; with a link of its own for them, they
    // come as it carries. Between what arrived and what was given is right for the one and
    // near enough for the other.
    const double reading = (carried + std::max(given, 0.0)) / 2;
    if (queuedAllThrough > allowed / 2 && readable && carried >= minPace / 4) {
        // One window's reading is rough (acknowledgements come in bunches), so it is smoothed;
        // one far from what was judged before tells of a link that changed.
        const bool changed = std::abs(reading - m_linkRate) > linkChange * m_linkRate;
        m_linkRate = changed ? reading : (1 - linkWeight) * m_linkRate + linkWeight * reading;
    }
    if (queuedAllThrough > allowed) {
        // A queue that does not drain over a window: the pace is over what the link carries,
        // and is cut to under that, by no more than half at once. One that drains is left to,
        // and so is a link that carried next to nothing (out of reach for a while): it is not
        // slower, and the pace is right again when it carries again.
        if (queuedAllThrough > queuedWindowBefore - allowed / 4 && carried >= minPace / 4) {
            const double link = readable && m_linkRate > 0 ? m_linkRate : reading;
            if (m_linkRate == 0)
                m_linkRate = link;
            m_target = static_cast<qint64>(
                std::clamp(underLink * link, 0.5 * double(m_pace), cutTo * double(m_pace)));
            // A little further under at first, so that the queue is gone soon.
            const double drain = double(queuedAllThrough) * 1e9 / double(drainNs);
            cut(static_cast<qint64>(std::max(double(m_target) - drain, 0.5 * double(m_target))));
            m_probing = false;
            // Found by trying above: the pace stays under the link a while before it tries
            // again, for a link that lets a burst through (a token bucket, an access point's
            // aggregation) hides being tried past for a while, and then holds up whatever comes
            // the other way. Not after a cut that no try came before (the first pace, a link
            // that got slower), which may have gone far under the link.
            m_holdUntilNs = m_triedSinceCut ? nowNs + holdNs : 0;
            m_triedSinceCut = false;
        }
        return;
    }
    // Raised while it is what holds bytes back and nothing queues in front of the link: back
    // to just under the link at once once a queue is gone, further only after the hold.
    if (!heldBackInWindow || queuedAllThrough > allowed / 2)
        return;
    if (m_pace < m_target) {
        m_pace = m_target;
        return;
    }
    if (nowNs < m_holdUntilNs)
        return;
    // Tried a little over the rate judged last for a while before further: on a link that
    // lets bursts through, a queue shows only once what it saved up is gone, and by then steps
    // that went on would be far over it.
    const auto ceiling = static_cast<qint64>(tryOver * m_linkRate);
    if (ceiling > 0 && m_pace >= ceiling) {
        if (m_atCeilingSinceNs < 0)
            m_atCeilingSinceNs = nowNs;
        if (nowNs - m_atCeilingSinceNs < tryNs)
            return;
    }
    // Until a queue has been seen the first pace may be far under the link: it is raised
    // faster then.
    const double raised = double(m_pace) * (1 + (m_probing ? startRaise : m_raise));
    m_pace = static_cast<qint64>(raised);
    m_triedSinceCut = true;
    if (m_atCeilingSinceNs < 0 && ceiling > 0)
        m_pace = std::min(m_pace, ceiling);
    if (++m_raisesInARow >= raisesBeforeGrowth)
        m_raise = std::min(2 * m_raise, mostRaise);
}

void LinkPace::ranDry(qint64 sent, qint64 elapsedNs)
{
    if (m_pace == 0) {
        m_startSent += std::max<qint64>(sent, 0);
        m_startNs += std::max<qint64>(elapsedNs, 0);
        if (m_slowerThanGiven)
            start();
    }
    idle();
}

void LinkPace::start()
{
    if (m_startSent > 0 && m_startNs > 0)
        cut(static_cast<qint64>(underLink * double(m_startSent) * 1e9 / double(m_startNs)));
}

void LinkPace::cut(qint64 pace)
{
    m_pace = std::max(minPace, pace);
    m_atCeilingSinceNs = -1;
    m_raise = firstRaise;
    m_raisesInARow = 0;
}

void LinkPace::idle()
{
    m_ns = 0;
    m_windowSent = 0;
    m_heldBack = false;
    m_windowQueued = std::numeric_limits<qint64>::max();
    m_windowOnTheWay = -1;
    // The first pace is judged on one busy time that was slower than what was given.
    if (m_pace == 0) {
        m_startSent = 0;
        m_startNs = 0;
        m_slowerThanGiven = false;
    }
}
