#pragma once

#include <QtGlobal>

#include <limits>

// How fast a stream should let its link send: a little under what the link carries, so that the
// bytes waiting for a slow link wait in our own send buffer and not in the queue in front of the
// link's slowest hop, where the phone's lines and acknowledgements would wait behind them.
//
// A link held to a pace carries only what it is let send, so its rate cannot be read off what
// leaves. What tells is the queue: the bytes sent and not yet acknowledged, above the least seen
// lately (what the path itself holds), stop draining only while the pace is faster than the link.
// The pace is cut a little when they do (to under what the link carried, when that was well
// under the pace), and raised in small steps while it holds bytes back and nothing queues; steps
// that grow after a while without a queue find a faster link again.
//
// Plain arithmetic on the byte counts and times the caller gives.
class LinkPace
{
public:
    // The pace is judged on the bytes that left over this much busy time.
    static constexpr qint64 windowNs = 40'000'000;
    // Queued beyond the path's own share: this long at the rate carried, and at least queueBytes.
    static constexpr qint64 queueMs = 2;
    static constexpr qint64 queueBytes = 4 * 1024;
    // Cut to this share of itself when a queue stands in front of the link, which drains it;
    // the first pace, and one cut for a link that got slower, this share of what it carried.
    static constexpr double cutTo = 0.94;
    static constexpr double underLink = 0.95;
    // Raised by this share after a window it held bytes back and nothing queued; after
    // raisesBeforeGrowth of them in a row each step is twice the one before, up to mostRaise.
    static constexpr double firstRaise = 0.02;
    static constexpr double mostRaise = 0.08;
    static constexpr int raisesBeforeGrowth = 20;
    // After a cut, raised by regainStep a window up to this share of the pace before it.
    static constexpr double regainTo = 0.97;
    static constexpr double regainStep = 0.08;
    // Never below this: a link that stood still for a while must not leave the stream crawling.
    static constexpr qint64 minPace = 256 * 1024;
    // What the path holds with nothing queued is the least seen over one to two of these.
    static constexpr qint64 baseSpanNs = 1'000'000'000;

    // `sent` bytes left over `elapsedNs` during which bytes were waiting all along; at `nowNs`,
    // `onTheWay` of them were sent and not yet acknowledged, and `heldBack` not yet sent.
    void busy(qint64 nowNs, qint64 sent, qint64 elapsedNs, qint64 onTheWay, qint64 heldBack);
    // The link ran dry or stood idle: a window that is not busy all along tells nothing.
    void idle();

    // Bytes a second; 0 for as fast as the link goes, until a queue has been seen.
    qint64 bytesPerSecond() const { return m_pace; }

private:
    void cut(qint64 pace);

    qint64 m_pace = 0;
    qint64 m_regain = 0;
    double m_raise = firstRaise;
    int m_raisesInARow = 0;
    // Busy time of the window so far, the bytes that left in it, and whether the pace held
    // bytes back in it.
    qint64 m_ns = 0;
    qint64 m_windowSent = 0;
    bool m_heldBack = false;
    // Bytes queued times the time they were, over the window so far; on average over the
    // window before.
    double m_windowQueued = 0;
    qint64 m_queuedBefore = std::numeric_limits<qint64>::max();
    // What the link carried, smoothed over the looks: the acknowledgements that tell it come
    // in bunches.
    double m_carried = 0;
    qint64 m_leastOnTheWay = std::numeric_limits<qint64>::max();
    qint64 m_leastBefore = std::numeric_limits<qint64>::max();
    qint64 m_leastSinceNs = 0;
};
