#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

// The newest picture of a screen stream, handed over from the thread that receives the stream
// to whichever thread grabs from it. Two buffers: the receiving thread fills the back one
// without a lock and publishes it with a swap; a reader uses the front one under the lock, so
// the receiver never changes pixels being read and the reader never sees half a picture.
// Readers that would rather hear of a new frame than look for one watch it.
class LatestFrame
{
public:
    struct Frame
    {
        int width = 0;
        int height = 0;
        std::ptrdiff_t bytesPerLine = 0;
        std::vector<std::uint8_t> pixels; // 32-bit blue, green, red, unused; rows top to bottom
        std::uint64_t sequence = 0;       // counts published frames, from 1
    };

    LatestFrame();

    // The receiving side, one thread: fill back(), then publish() it.
    Frame &back() { return *m_back; }
    void publish();

    // Any thread: the stream ended, there is no picture until the next publish().
    void clear();

    // Runs `use` with the newest frame, during which no frame is published. Returns false
    // without running it when there is no frame.
    template <class Use> bool read(Use &&use) const
    {
        const std::lock_guard lock(m_mutex);
        if (!m_hasFrame)
            return false;
        use(static_cast<const Frame &>(*m_front));
        return true;
    }

    // The newest frame's sequence number, 0 when there is none: a grabber that saw this number
    // last knows nothing new arrived.
    std::uint64_t sequence() const;

    // Calls `onPublish` on the receiving thread after each publish(), until the last copy of
    // the pointer returned goes; once it has gone, `onPublish` runs no more. It must be quick
    // and take no lock a reader holds while it drops the pointer: the receiver waits for it.
    // Any thread.
    std::shared_ptr<void> watch(std::function<void()> onPublish) const;

private:
    using Watchers = std::list<std::function<void()>>;
    struct WatchList;

    mutable std::mutex m_mutex;
    std::unique_ptr<Frame> m_front;
    std::unique_ptr<Frame> m_back;
    bool m_hasFrame = false;
    std::uint64_t m_published = 0;
    // Apart from m_mutex, so that a watcher never holds up a reader; shared with each watch, which
    // may outlast this object.
    std::shared_ptr<WatchList> m_watchers;
};
