#pragma once

#include <chrono>
#include <cstdint>

// Puts the calling thread below the program's interactive threads, so that a command line
// arriving while a frame is grabbed or encoded gets the processor first; the frame waits a
// little instead. Nothing happens where the platform offers no way.
void lowerCurrentThreadPriority();

// Hands the processor to any thread waiting for it, and returns when this thread gets it back;
// returns at once when none waits. Where the platform has no way, does nothing.
void yieldProcessor();

// The processor time the calling thread has used; negative where the platform does not tell.
std::chrono::nanoseconds threadProcessorTime();

// Points in a long computation where a worker lets waiting threads run first. A thread that
// wakes while a worker computes may be left waiting until the scheduler's next timer tick (up to
// 4 ms): Linux's EEVDF scheduler does not let a thread that has had its share lately preempt,
// whatever the nice values. A worker passing such points often, yielding at most every 0.2 ms,
// bounds that wait to about that.
// A yield also gives up the rest of the worker's time slice. That costs nothing while the
// processors have room, but with them taken by other busy programs it would hand the worker's
// share to them on every call and stall the stream. So a computation whose thread spent longer
// waiting for a processor than running makes the next one's points passive, and a yield that
// kept the thread waiting long makes them passive for a while (a worker that gets the processor
// seldom may still run one computation through unhindered, which says nothing).
class YieldPoint
{
public:
    using Clock = std::chrono::steady_clock;

    void begin()
    {
        m_started = Clock::now();
        m_active = !m_contended && m_started >= m_passiveUntil;
        m_processorAtStart = threadProcessorTime();
    }
    void pass()
    {
        if (!m_active)
            return;
        const Clock::time_point before = Clock::now();
        // Not more often than this: each yield to another worker of the stream costs a switch.
        if (before - m_lastYield < yieldEvery)
            return;
        yieldProcessor();
        const Clock::time_point after = Clock::now();
        m_lastYield = after;
        if (after - before > longWait) {
            m_active = false;
            m_passiveUntil = after + passiveAfterLongWait;
        }
    }
    void end()
    {
        const std::chrono::nanoseconds processor = threadProcessorTime();
        if (processor.count() < 0 || m_processorAtStart.count() < 0)
            return;
        const std::chrono::nanoseconds running = processor - m_processorAtStart;
        m_contended = Clock::now() - m_started - running > running;
    }

private:
    // A waiting command line's thread or the X server needs a fraction of this.
    static constexpr std::chrono::milliseconds longWait{2};
    static constexpr std::chrono::microseconds yieldEvery{200};
    static constexpr std::chrono::seconds passiveAfterLongWait{2};

    bool m_active = true;
    bool m_contended = false;
    Clock::time_point m_started;
    Clock::time_point m_passiveUntil;
    Clock::time_point m_lastYield;
    std::chrono::nanoseconds m_processorAtStart{-1};
};
