#include "SingleInstanceGuard.h"

SingleInstanceGuard::SingleInstanceGuard(const QString &key) : m_segment(key) {}

bool SingleInstanceGuard::acquire()
{
    if (m_segment.create(1, QSharedMemory::ReadWrite))
        return true;
    if (m_segment.error() != QSharedMemory::AlreadyExists)
        return true;

    // A segment can outlive a killed holder. Attaching and detaching again drops it when
    // nobody else is attached; while another instance holds it, the second create fails.
    m_segment.attach(QSharedMemory::ReadWrite);
    m_segment.detach();
    return m_segment.create(1, QSharedMemory::ReadWrite);
}
