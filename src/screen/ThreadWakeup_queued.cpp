#include "ThreadWakeup.h"

struct ThreadWakeup::Channel
{};

ThreadWakeup::ThreadWakeup(QObject *parent) : QObject(parent) {}

ThreadWakeup::~ThreadWakeup() = default;

void ThreadWakeup::notify()
{
    if (m_pending.exchange(true))
        return;
    // A call queued to this object is dropped if the object goes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pending.store(false);
            emit woken();
        },
        Qt::QueuedConnection);
}
