#include "StreamDemand.h"

std::shared_ptr<void> StreamDemand::hold()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_holds++ == 0 && m_listener)
            m_listener(true);
    }
    // The hold keeps this object alive as long as itself, whoever owns the rest.
    return std::shared_ptr<void>(static_cast<void *>(this),
                                 [self = shared_from_this()](void *) { self->release(); });
}

void StreamDemand::release()
{
    const std::lock_guard lock(m_mutex);
    if (--m_holds == 0 && m_listener)
        m_listener(false);
}

void StreamDemand::setListener(Listener listener)
{
    const std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}
