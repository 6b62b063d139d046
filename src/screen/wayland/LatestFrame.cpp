#include "LatestFrame.h"

LatestFrame::LatestFrame() : m_front(std::make_unique<Frame>()), m_back(std::make_unique<Frame>())
{}

void LatestFrame::publish()
{
    const std::lock_guard lock(m_mutex);
    m_back->sequence = ++m_published;
    std::swap(m_front, m_back);
    m_hasFrame = true;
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
