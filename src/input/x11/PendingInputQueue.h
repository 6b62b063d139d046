#pragma once

#include "InputRecords.h"

#include <QDebug>

#include <cstddef>
#include <deque>
#include <span>

// Records waiting to be injected, oldest first, with a fixed capacity so that input arriving
// faster than it can be typed costs bounded memory. A batch is taken whole or not at all, so
// a command is either carried out or dropped, never cut in half (a key pressed whose release
// was cut off would stay down).
class PendingInputQueue
{
public:
    // About 2 MB of records, minutes of typing when every character needs a fresh keycode, and
    // room for several of the longest lines a phone can send (8 KiB, so at most 16384 records).
    static constexpr std::size_t defaultCapacity = 65536;

    explicit PendingInputQueue(std::size_t capacity = defaultCapacity) : m_capacity(capacity) {}

    // Appends the batch, or drops it whole when it does not fit. The first drop after the
    // queue was last empty logs one warning; further drops in the same run of overflow stay
    // quiet so that a flood of input cannot flood the log too.
    bool append(std::span<const InputRecord> batch)
    {
        if (batch.size() > m_capacity - m_records.size()) {
            if (!m_overflowing) {
                qWarning().nospace() << "Input queue full (" << m_capacity
                                     << " records): dropping input until it drains";
            }
            m_overflowing = true;
            return false;
        }
        m_records.insert(m_records.end(), batch.begin(), batch.end());
        return true;
    }

    bool empty() const { return m_records.empty(); }
    std::size_t size() const { return m_records.size(); }
    std::size_t capacity() const { return m_capacity; }
    const InputRecord &front() const { return m_records.front(); }

    void popFront()
    {
        m_records.pop_front();
        if (m_records.empty())
            m_overflowing = false;
    }

    // Returns the number of records dropped.
    std::size_t clear()
    {
        const std::size_t dropped = m_records.size();
        m_records.clear();
        m_overflowing = false;
        return dropped;
    }

private:
    std::size_t m_capacity;
    std::deque<InputRecord> m_records;
    bool m_overflowing = false;
};
