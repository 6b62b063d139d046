#pragma once

#include "InputRecords.h"
#include "InputSink.h"

#include <QDebug>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <span>
#include <vector>

// Records waiting to be injected, oldest first, each with the origin it was sent for, with a
// fixed capacity so that input arriving faster than it can be typed costs bounded memory. A
// batch is taken whole or not at all, so a command is either carried out or dropped, never cut
// in half (a key pressed whose release was cut off would stay down).
class PendingInputQueue
{
public:
    // About 2 MB of records, minutes of typing when every character needs a fresh keycode, and
    // room for several of the longest lines a phone can send (8 KiB, so at most 16384 records).
    static constexpr std::size_t defaultCapacity = 65536;

    struct Entry
    {
        InputRecord record;
        InputOrigin origin = 0;
    };

    explicit PendingInputQueue(std::size_t capacity = defaultCapacity) : m_capacity(capacity) {}

    // Appends the batch, or drops it whole when it does not fit. The first drop after the
    // queue was last empty logs one warning; further drops in the same run of overflow stay
    // quiet so that a flood of input cannot flood the log too.
    bool append(std::span<const InputRecord> batch, InputOrigin origin = 0)
    {
        if (batch.size() > m_capacity - m_entries.size()) {
            if (!m_overflowing) {
                qWarning().nospace() << "Input queue full (" << m_capacity
                                     << " records): dropping input until it drains";
            }
            m_overflowing = true;
            return false;
        }
        for (const InputRecord &record : batch)
            m_entries.push_back({record, origin});
        return true;
    }

    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    std::size_t capacity() const { return m_capacity; }
    const Entry &front() const { return m_entries.front(); }

    void popFront()
    {
        m_entries.pop_front();
        if (m_entries.empty())
            m_overflowing = false;
    }

    // Takes out every record of one origin, in order, and returns them.
    std::vector<InputRecord> take(InputOrigin origin)
    {
        std::vector<InputRecord> taken;
        const auto kept =
            std::stable_partition(m_entries.begin(), m_entries.end(),
                                  [origin](const Entry &entry) { return entry.origin != origin; });
        for (auto it = kept; it != m_entries.end(); ++it)
            taken.push_back(it->record);
        m_entries.erase(kept, m_entries.end());
        if (m_entries.empty())
            m_overflowing = false;
        return taken;
    }

    // Returns the number of records dropped.
    std::size_t clear()
    {
        const std::size_t dropped = m_entries.size();
        m_entries.clear();
        m_overflowing = false;
        return dropped;
    }

private:
    std::size_t m_capacity;
    std::deque<Entry> m_entries;
    bool m_overflowing = false;
};
