#pragma once

#include "LinkPace.h"

#include <QtGlobal>

// Decides when a screen stream may start its next frame, so that about one frame at most waits
// for the phone's link and each frame shows the screen as it is when the link can take it, not
// as it was when an earlier tick queued it.
//
// A frame may start when the bytes not yet at the phone (those written and unsent, and the
// frames still being made, each counted at the size of the last one) fit in what the link
// sends while one frame is made: the next frame then is ready as the link runs dry. The link's
// rate is learnt from how fast those bytes leave; the time to make a frame from how long the
// frames took. Nothing is ever started beyond backlogLimit, whatever the estimates say.
//
// It also keeps the pace the link should be held to (LinkPace), learnt from the same looks.
//
// Plain arithmetic on times and byte counts the caller gives, so that it can be tried on any
// link without one.
class StreamPacer
{
public:
    // The most ever left unsent when a frame is started, or when a finished one is written.
    static constexpr qint64 backlogLimit = 1572864;
    // Until a frame has been timed.
    static constexpr qint64 initialMakeNs = 20'000'000;
    // What the link's rate is learnt from: at least this long between two looks at it.
    static constexpr qint64 minSampleNs = 10'000'000;
    // Added to the time to make a frame: the ticks, looks and worker threads that start and
    // make one are late by this much on a busy machine, and the link must not stand idle then.
    static constexpr qint64 slackNs = 8'000'000;
    // How soon and how late a stream waiting for the link looks again.
    static constexpr int minWaitMs = 1;
    static constexpr int maxWaitMs = 8;

    // `unsent` bytes were still to go at `nowNs`, `onTheWay` of them sent and not yet
    // acknowledged (0 where that cannot be told), on a path whose shortest round trip lately
    // took `leastRoundTripNs` (0 where that cannot be told).
    void observe(qint64 nowNs, qint64 unsent, qint64 onTheWay = 0, qint64 leastRoundTripNs = 0);
    // `bytes` were written at `nowNs`, on top of `unsentBefore` still to go.
    void wrote(qint64 nowNs, qint64 bytes, qint64 unsentBefore);
    // A frame took `ns` from its start until it was ready to write.
    void frameMade(qint64 ns);

    // Whether a frame may start with `unsent` bytes to go and `framesInWork` frames of
    // `frameBytes` each being made.
    bool mayStart(qint64 unsent, int framesInWork, qint64 frameBytes) const;
    // When to look again: half the time until it may at the rate learnt (which may be too low),
    // within minWaitMs and maxWaitMs.
    int waitMs(qint64 unsent, int framesInWork, qint64 frameBytes) const;

    // The bytes that may be unsent when a frame starts.
    qint64 budget() const;
    // The link's rate as learnt, in bytes a second; 0 before anything was learnt.
    double bytesPerSecond() const { return m_rate; }
    qint64 makeNs() const { return m_makeNs; }
    // Bytes a second the link should be let send; 0 for as fast as it goes, until a link that
    // could not keep up with the bytes given to it has been seen.
    qint64 pace() const { return m_pace.bytesPerSecond(); }

private:
    qint64 waitingBytes(qint64 unsent, int framesInWork, qint64 frameBytes) const;

    double m_rate = 0;
    qint64 m_makeNs = initialMakeNs;
    // Bytes written in all and the bytes sent by the last look that the rate was learnt from.
    qint64 m_written = 0;
    qint64 m_sentAtLook = 0;
    qint64 m_lookNs = 0;
    qint64 m_unsentAtLook = 0;
    // The link stood idle before the bytes now waiting were written.
    bool m_afterIdle = false;
    LinkPace m_pace;
};
