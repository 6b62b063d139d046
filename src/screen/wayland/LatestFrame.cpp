#include "LatestFrame.h"

struct LatestFrame::WatchList
{
    std::mutex mutex;
    Watchers watchers;
};

LatestFrame::LatestFrame()
    : m_front(std::make_unique<Frame>()), m_back(std::make_unique<Frame>()),
      m_watchers(std::make_shared<WatchList>())
{}

void LatestFrame::publish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_back->sequence = ++m_published;
        std::swap(m_front, m_back);
        m_hasFrame = true;
    }
    // Outside the frame's lock: a watcher that reads at once finds the frame published.
    const std::lock_guard lock(m_watchers->mutex);
    for (const std::function<void()> &watcher : m_watchers->watchers)
        watcher();
}

void LatestFrame::clear()
{
    const std::lock_guard lock(m_mutex);
    m_hasFrame = false;
}

std::uint64_t LatestFrame::sequence() const
{
    const std::lock_guard lock(m_mutex);
    return m_hasFrame ? m_front->sequence : 0;
}

std::shared_ptr<void> LatestFrame::watch(std::function<void()> onPublish) const
{
    std::shared_ptr<WatchList> list = m_watchers;
    Watchers::iterator entry;
    {
        const std::lock_guard lock(list->mutex);
        entry = list->watchers.insert(list->watchers.end(), std::move(onPublish));
    }
    return std::shared_ptr<void>(list.get(), [list, entry](void *) {
        const std::lock_guard lock(list->mutex);
        list->watchers.erase(entry);
    });
}
