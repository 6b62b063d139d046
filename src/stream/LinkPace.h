#pragma once

#include <QtGlobal>

#include <limits>

// How fast a stream should let its link send: a little under what the link carries, so that the
// bytes waiting for a slow link wait in our own send buffer and not in the queue in front of the
// link's slowest hop, where the phone's lines and acknowledgements would wait behind them.
//
// A link held to a pace carries only what it is let send, so its rate cannot be read off what
// leaves. What tells is the queue: bytes sent and not yet acknowledged beyond what the path
// itself holds (its shortest round trip at the pace), at every look of a window, stand in front
// of the link only while the pace is faster than it. What the link carried then is its rate; the
// pace is cut to a little under that (a little further at first, to drain the queue), stays there
// a while, and is then raised in small steps, which grow after a while without a queue and so
// find a faster link again.
//
// Plain arithmetic on the byte counts and times the caller gives.
class LinkPace
{
public:
    // The pace is judged on the bytes that left over this much busy time.
    static constexpr qint64 windowNs = 40'000'000;
    // Queued beyond the path's own share: this long at the rate carried, and at least queueBytes.
    static constexpr qint64 queueMs = 1;
    static constexpr qint64 queueBytes = 2 * 1024;
    // Cut to this share of what the link carried when a queue stands in front of it, and to at
    // least this share of itself, which drains the queue.
    static constexpr double underLink = 0.98;
    static constexpr double cutTo = 0.96;
    // The first pace is judged once the link ran dry or after this much busy time, and raised by
    // startRaise a window until a queue is seen.
    static constexpr qint64 startSpanNs = 400'000'000;
    static constexpr double startRaise = 0.04;
    // After a cut the queue is drained over about this long.
    static constexpr qint64 drainNs = 100'000'000;
    // The share of one window's reading in the link's rate; one further than linkChange from
    // it replaces it.
    static constexpr double linkWeight = 0.3;
    static constexpr double linkChange = 0.2;
    // Raised by this share after a window it held bytes back and nothing queued, once holdNs
    // have passed since the last cut; after raisesBeforeGrowth of them in a row each step is
    // twice the one before, up to mostRaise.
    static constexpr double firstRaise = 0.02;
    static constexpr double mostRaise = 0.08;
    static constexpr int raisesBeforeGrowth = 20;
    static constexpr qint64 holdNs = 5'000'000'000;
    // Raised at first to this share of the link's rate as last judged, and further only after
    // tryNs there without a queue.
    static constexpr double tryOver = 1.04;
    static constexpr qint64 tryNs = 1'000'000'000;
    // Never below this: a link that stood still for a while must not leave the stream crawling.
    static constexpr qint64 minPace = 256 * 1024;

    // `sent` bytes left over `elapsedNs` during which bytes were waiting all along; at `nowNs`,
    // `onTheWay` of them were sent and not yet acknowledged, and `heldBack` not yet sent; the
    // path's shortest round trip lately took `leastRoundTripNs`.
    void busy(qint64 nowNs, qint64 sent, qint64 elapsedNs, qint64 onTheWay, qint64 heldBack,
              qint64 leastRoundTripNs = 0);
    // The link ran dry or stood idle: a window that is not busy all along tells nothing.
    void idle();
    // The link ran dry after `sent` more bytes left over `elapsedNs`.
    void ranDry(qint64 sent, qint64 elapsedNs);

    // Bytes a second; 0 for as fast as the link goes, until a queue has been seen.
    qint64 bytesPerSecond() const { return m_pace; }

private:
    void cut(qint64 pace);
    // The first pace, from what the link carried until now.
    void start();

    qint64 m_pace = 0;
    qint64 m_holdUntilNs = 0;
    // Just under the link's rate as last judged, and that rate; 0 until a queue was seen.
    qint64 m_target = 0;
    double m_linkRate = 0;
    bool m_probing = true;
    // The pace was raised since the last cut.
    bool m_triedSinceCut = false;
    // Since when the pace is as far over the link's judged rate as it is tried; -1 when not.
    qint64 m_atCeilingSinceNs = -1;
    double m_raise = firstRaise;
    int m_raisesInARow = 0;
    // Busy time of the window so far, the bytes that left in it, and whether the pace held
    // bytes back in it.
    qint64 m_ns = 0;
    qint64 m_windowSent = 0;
    bool m_heldBack = false;
    // The least queued at any look of the window so far, and all through the window before.
    qint64 m_windowQueued = std::numeric_limits<qint64>::max();
    qint64 m_queuedBefore = std::numeric_limits<qint64>::max();
    // On the way when the window began, -1 before its first look.
    qint64 m_windowOnTheWay = -1;
    // What arrived over how much busy time, until the first pace.
    qint64 m_startSent = 0;
    qint64 m_startNs = 0;
    bool m_slowerThanGiven = false;
};
